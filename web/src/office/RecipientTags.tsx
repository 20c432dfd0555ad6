// Addressees of a letter, green once each has read it.
import { Tag, Tooltip } from 'antd'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import type { LetterRecipient } from './records'

export function RecipientTags({ list }: { list: readonly LetterRecipient[] }) {
  return (
    <>
      {list.map((r) => (
        <Tooltip key={r.user_id} title={r.read_at ? 'خوانده: ' + formatDateTime(r.read_at) : 'هنوز نخوانده'}>
          <Tag color={r.read_at ? 'green' : undefined} data-read={r.read_at ? 'yes' : 'no'}>
            {r.name ? toPersianDigits(r.name) : '—'}
          </Tag>
        </Tooltip>
      ))}
    </>
  )
}
