// The project's correspondence: one box at a time, a pane with the open letter (its id in
// ?id=) and the composer for new letters, replies and drafts.
import { PlusOutlined } from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Badge, Button, Card, Flex, List, Segmented, Tag } from 'antd'
import { useState } from 'react'
import { useParams, useSearchParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { cssBg, cssColor } from '../shell/tokens'
import { ListDetail, listRowProps } from '../shell/ui'
import { listOf, type Member } from '../accounts/records'
import type { ComposerMode } from './composer'
import { LetterComposer } from './LetterComposer'
import { LetterPane } from './LetterPane'
import { hasPermission, LETTER_BOXES, type Letter, type LetterBox } from './records'

function LetterRow({ letter, selected, onClick }: { letter: Letter, selected: string | null, onClick: () => void }) {
  const unread = letter.i_am_recipient && !letter.read
  const names = letter.to.map((r) => toPersianDigits(r.name ?? '—')).join('، ')
  return (
    <List.Item
      {...listRowProps(letter.id, selected)}
      onClick={onClick}
      style={{ cursor: 'pointer', background: unread ? cssBg.info : undefined, display: 'block' }}
      data-unread={unread ? 'yes' : 'no'}
    >
      <Flex gap={6} wrap align="center">
        {letter.no != null && <span style={{ color: cssColor.muted }}>{'#' + toPersianDigits(letter.no)}</span>}
        <span style={{ fontWeight: unread ? 700 : undefined }}>{letter.subject}</span>
        {letter.status === 'draft' && <Tag>پیش‌نویس</Tag>}
        {letter.in_reply_to && <Tag color="blue">پاسخ</Tag>}
        {letter.status === 'sent' && letter.unread_recipients > 0 && (
          <Tag color="orange">{toPersianDigits(letter.unread_recipients) + ' نخوانده'}</Tag>
        )}
      </Flex>
      <Flex gap={10} wrap style={{ fontSize: 12, marginTop: 2 }}>
        <span>{'از: ' + toPersianDigits(letter.sender_name)}</span>
        <span>{'به: ' + (names || '—')}</span>
        <span style={{ color: cssColor.muted }}>{formatDateTime(letter.sent_at ?? letter.created_at)}</span>
      </Flex>
    </List.Item>
  )
}

export function LettersPage() {
  const { projectId = '' } = useParams()
  const [params, setParams] = useSearchParams()
  const selected = params.get('id')
  const [box, setBox] = useState<LetterBox>('inbox')
  const [composer, setComposer] = useState<ComposerMode | null>(null)
  const [composerKey, setComposerKey] = useState(0)

  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const permissions = myRole.data?.permissions
  const canWrite = hasPermission(permissions, 'letter.write')
  const canArchive = hasPermission(permissions, 'letter.archive')
  const letters = useQuery({
    queryKey: ['letters', projectId, box],
    queryFn: () => api.letters<Letter[]>(projectId, box),
  })
  const unread = useQuery({
    queryKey: ['lettersUnread', projectId],
    queryFn: () => api.lettersUnread<{ unread: number }>(projectId),
  })
  const members = useQuery({
    queryKey: ['members', projectId],
    queryFn: () => api.listMembers<Member[]>(projectId),
  })

  const rows = listOf<Letter>(letters.data)
  const select = (id: string | null) => setParams(id == null ? {} : { id }, { replace: false })
  const compose = (mode: ComposerMode) => {
    setComposerKey((k) => k + 1)
    setComposer(mode)
  }
  const count = unread.data?.unread ?? 0

  const list = (
    <List
      bordered
      loading={letters.isLoading}
      dataSource={rows}
      locale={{ emptyText: 'نامه‌ای نیست' }}
      renderItem={(l) => (
        <LetterRow
          letter={l}
          selected={selected}
          onClick={() => (l.status === 'draft' ? compose({ kind: 'draft', letter: l }) : select(l.id))}
        />
      )}
    />
  )

  return (
    <Card
      title={
        <Flex gap={8} align="center">
          <span>نامه‌نگاری</span>
          {count > 0 && <Badge count={toPersianDigits(count)} aria-label="نخوانده" />}
        </Flex>
      }
      extra={
        <Flex gap={8} wrap justify="flex-end">
          <Segmented<LetterBox>
            value={box}
            onChange={(v) => setBox(v)}
            options={LETTER_BOXES.filter((b) => !b.archiveOnly || canArchive).map((b) => ({ value: b.code, label: b.label }))}
          />
          {canWrite && (
            <Button type="primary" icon={<PlusOutlined />} onClick={() => compose({ kind: 'new' })}>
              نامهٔ جدید
            </Button>
          )}
        </Flex>
      }
      styles={{ header: { flexWrap: 'wrap', gap: 8, paddingBlock: 8 } }}
    >
      <ListDetail
        list={list}
        ids={rows.filter((l) => l.status !== 'draft').map((l) => l.id)}
        selected={selected}
        onSelect={(id) => select(id == null ? null : String(id))}
        placeholder="یک نامه را انتخاب کنید"
        detail={
          selected ? (
            <LetterPane
              key={selected}
              projectId={projectId}
              letterId={selected}
              onClose={() => select(null)}
              onReply={(l) => {
                select(null)
                compose({ kind: 'reply', to: l })
              }}
            />
          ) : null
        }
      />
      {composer && (
        <LetterComposer key={composerKey} projectId={projectId} mode={composer} members={members.data} onClose={() => setComposer(null)} />
      )}
    </Card>
  )
}

export default LettersPage
