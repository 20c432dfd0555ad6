// One letter: who sent it, to whom and who has read it, its text and its thread.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Button, Descriptions, List, Typography } from 'antd'
import { useEffect } from 'react'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { cssBg, cssColor } from '../shell/tokens'
import { formatDateTime } from '../shell/helpers'
import { DetailPane } from '../shell/ui'
import { listOf } from '../accounts/records'
import { invalidateLetters } from './LetterComposer'
import { RecipientTags } from './RecipientTags'
import type { Letter, ThreadLetter } from './records'

/** The pane's title; a letter without a number (a draft opened by its link) has none in it. */
export function letterTitle(letter: Pick<Letter, 'no' | 'subject'> | undefined): string {
  if (!letter) return 'نامه'
  if (letter.no == null) return 'نامه — ' + letter.subject
  return 'نامهٔ شمارهٔ ' + toPersianDigits(letter.no) + ' — ' + letter.subject
}

export function LetterPane({ projectId, letterId, onClose, onReply }: {
  projectId: string
  letterId: string
  onClose: () => void
  onReply: (letter: Letter) => void
}) {
  const queryClient = useQueryClient()
  const letter = useQuery({
    queryKey: ['letter', projectId, letterId],
    queryFn: () => api.letter<Letter>(projectId, letterId),
  })
  const thread = useQuery({
    queryKey: ['letterThread', projectId, letterId],
    queryFn: () => api.letterThread<ThreadLetter[]>(projectId, letterId),
  })
  // Fetching it marked it read: the lists and the count follow.
  useEffect(() => {
    if (letter.dataUpdatedAt) void invalidateLetters(queryClient, projectId)
  }, [letter.dataUpdatedAt, queryClient, projectId])

  const l = letter.data
  const rows = listOf<ThreadLetter>(thread.data)
  return (
    <DetailPane
      title={letterTitle(l)}
      loading={letter.isLoading}
      onClose={onClose}
      width={720}
      // A draft opened by its link is answered by nobody: only sent letters take replies.
      footer={
        l && l.status === 'sent' ? (
          <Button type="primary" onClick={() => onReply(l)}>
            پاسخ
          </Button>
        ) : null
      }
    >
      {letter.isError && <Typography.Text type="danger">نامه پیدا نشد</Typography.Text>}
      {l && (
        <>
          <Descriptions column={1} size="small" bordered>
            <Descriptions.Item label="فرستنده">{toPersianDigits(l.sender_name)}</Descriptions.Item>
            <Descriptions.Item label="گیرنده">{l.to.length ? <RecipientTags list={l.to} /> : '—'}</Descriptions.Item>
            {l.cc.length > 0 && (
              <Descriptions.Item label="رونوشت">
                <RecipientTags list={l.cc} />
              </Descriptions.Item>
            )}
            <Descriptions.Item label="تاریخ">{formatDateTime(l.sent_at)}</Descriptions.Item>
          </Descriptions>
          <div
            style={{
              whiteSpace: 'pre-wrap',
              background: cssColor.fill,
              padding: 12,
              borderRadius: 8,
              minHeight: 96,
              marginTop: 12,
            }}
          >
            {l.body ? l.body : <span style={{ color: cssColor.faint }}>—</span>}
          </div>
          {rows.length > 1 && (
            <>
              <Typography.Title level={5} style={{ marginTop: 16 }}>
                زنجیرهٔ مکاتبه
              </Typography.Title>
              <List
                size="small"
                bordered
                dataSource={rows}
                renderItem={(t) => (
                  <List.Item style={t.id === l.id ? { background: cssBg.info } : undefined}>
                    <div>
                      <div>
                        {'#' + toPersianDigits(t.no ?? '')} {t.subject}
                      </div>
                      <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                        {toPersianDigits(t.sender_name)} · {formatDateTime(t.sent_at)}
                      </Typography.Text>
                    </div>
                  </List.Item>
                )}
              />
            </>
          )}
        </>
      )}
    </DetailPane>
  )
}
