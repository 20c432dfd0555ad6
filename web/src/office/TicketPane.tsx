// One ticket: its details, its messages, the reply box and the status buttons.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Flex, Input, Space, Tag, Tooltip, Typography } from 'antd'
import { useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { cssBg, cssColor } from '../shell/tokens'
import { DetailPane } from '../shell/ui'
import { listOf } from '../accounts/records'
import { priorityOf, statusOf, TICKET_STATUSES, type Ticket, type TicketComment } from './records'

export function TicketTags({ ticket }: { ticket: Ticket }) {
  const priority = priorityOf(ticket.priority)
  return (
    <>
      {ticket.kind === 'support' && <Tag color="purple">پشتیبانی</Tag>}
      {ticket.priority !== 'normal' && <Tag color={priority.color}>{priority.label}</Tag>}
      {ticket.category && <Tag>{ticket.category}</Tag>}
    </>
  )
}

export function TicketPane({ projectId, ticketId, manage, onClose }: {
  projectId: string
  ticketId: string
  manage: boolean
  onClose: () => void
}) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [text, setText] = useState('')
  const [internal, setInternal] = useState(false)
  const [busy, setBusy] = useState(false)
  const ticket = useQuery({ queryKey: ['ticket', projectId, ticketId], queryFn: () => api.ticket<Ticket>(projectId, ticketId) })
  const comments = useQuery({
    queryKey: ['ticketComments', projectId, ticketId],
    queryFn: () => api.ticketComments<TicketComment[]>(projectId, ticketId),
  })

  const refresh = () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: ['ticketComments', projectId, ticketId] }),
      queryClient.invalidateQueries({ queryKey: ['ticket', projectId, ticketId] }),
      queryClient.invalidateQueries({ queryKey: ['tickets', projectId] }),
    ])

  const send = async () => {
    setBusy(true)
    try {
      await api.addTicketComment(projectId, ticketId, text, internal)
      setText('')
      setInternal(false)
      await refresh()
    } catch (failure) {
      void message.error(errText(failure, 'انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  const setStatus = async (status: string) => {
    try {
      await api.setTicketStatus(projectId, ticketId, status)
      void message.success('وضعیت تغییر کرد')
      await refresh()
    } catch (failure) {
      void message.error(errText(failure, 'انجام نشد'))
    }
  }

  const t = ticket.data
  const status = t ? statusOf(t.status) : null
  const messages = listOf<TicketComment>(comments.data)
  return (
    <DetailPane
      title={t ? '#' + toPersianDigits(t.no) + ' — ' + t.subject : 'تیکت'}
      width={760}
      loading={ticket.isLoading}
      onClose={onClose}
    >
      {ticket.isError && <Typography.Text type="danger">تیکت پیدا نشد</Typography.Text>}
      {t && (
        <Flex vertical gap={12}>
          <Flex gap={6} wrap align="center">
            <Tag color={status?.color}>{status?.label}</Tag>
            <TicketTags ticket={t} />
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {toPersianDigits(t.created_by_name)} · {formatDateTime(t.created_at)}
            </Typography.Text>
          </Flex>
          {t.body && <div style={{ whiteSpace: 'pre-wrap', background: cssColor.fill, padding: 12, borderRadius: 8 }}>{t.body}</div>}
          <Flex vertical gap={8}>
            {messages.length === 0 && <Typography.Text type="secondary">هنوز پیامی نیست</Typography.Text>}
            {messages.map((m) => (
              <div
                key={m.id}
                data-internal={m.internal ? 'yes' : 'no'}
                style={{
                  padding: 10,
                  borderRadius: 8,
                  border: '1px solid ' + cssColor.line,
                  background: m.internal ? cssBg.warning : undefined,
                }}
              >
                <Flex gap={6} wrap align="center">
                  <strong>{toPersianDigits(m.author_name)}</strong>
                  {m.from_support && <Tag color="purple">پشتیبانی</Tag>}
                  {m.internal && <Tag color="gold">یادداشت داخلی</Tag>}
                  <span style={{ color: cssColor.faint, fontSize: 12 }}>{formatDateTime(m.created_at)}</span>
                </Flex>
                <div style={{ whiteSpace: 'pre-wrap', marginTop: 4 }}>{m.body}</div>
              </div>
            ))}
          </Flex>
          <Input.TextArea rows={2} placeholder="پاسخ بنویسید…" value={text} onChange={(e) => setText(e.target.value)} />
          <Flex gap={8} wrap align="center">
            <Button type="primary" disabled={text.trim() === ''} loading={busy} onClick={() => void send()}>
              ارسال
            </Button>
            {manage && (
              <Tooltip title="نویسندهٔ تیکت این را نمی‌بیند">
                <Button type={internal ? 'primary' : 'default'} ghost={internal} aria-pressed={internal} onClick={() => setInternal((v) => !v)}>
                  {internal ? '✓ یادداشت داخلی' : 'یادداشت داخلی'}
                </Button>
              </Tooltip>
            )}
            <span style={{ flex: 1 }} />
            <Space size={4} wrap>
              {TICKET_STATUSES.filter((s) => s.code !== t.status).map((s) => (
                <Button key={s.code} size="small" onClick={() => void setStatus(s.code)}>
                  {s.label}
                </Button>
              ))}
            </Space>
          </Flex>
        </Flex>
      )}
    </DetailPane>
  )
}
