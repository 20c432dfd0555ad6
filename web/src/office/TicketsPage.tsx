// The project's tickets: a filtered list, the open ticket in ?id= and the new-ticket dialog.
import { PlusOutlined } from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Button, Card, Flex, List, Segmented, Tag } from 'antd'
import { useState } from 'react'
import { useParams, useSearchParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { ListDetail, listRowProps } from '../shell/ui'
import { listOf } from '../accounts/records'
import { NewTicketDialog } from './NewTicketDialog'
import { hasPermission, statusOf, ticketQuery, TICKET_FILTERS, type Ticket, type TicketFilterCode } from './records'
import { TicketPane, TicketTags } from './TicketPane'

export function TicketsPage() {
  const { projectId = '' } = useParams()
  const [params, setParams] = useSearchParams()
  const selected = params.get('id')
  const [filter, setFilter] = useState<TicketFilterCode>('open')
  const [creating, setCreating] = useState(0)

  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const canWrite = hasPermission(myRole.data?.permissions, 'ticket.write')
  const manage = hasPermission(myRole.data?.permissions, 'ticket.manage')
  const tickets = useQuery({
    queryKey: ['tickets', projectId, filter],
    queryFn: () => api.tickets<Ticket[]>(projectId, ticketQuery(filter)),
  })
  const rows = listOf<Ticket>(tickets.data)
  const select = (id: string | null) => setParams(id == null ? {} : { id })

  const list = (
    <List
      bordered
      loading={tickets.isLoading}
      dataSource={rows}
      locale={{ emptyText: 'تیکتی نیست' }}
      renderItem={(t) => {
        const status = statusOf(t.status)
        return (
          <List.Item {...listRowProps(t.id, selected)} onClick={() => select(t.id)} style={{ cursor: 'pointer' }}>
            <div style={{ minWidth: 0, flex: 1 }}>
              <Flex gap={6} wrap align="center">
                <span style={{ color: cssColor.muted }}>{'#' + toPersianDigits(t.no)}</span>
                <span>{t.subject}</span>
                <TicketTags ticket={t} />
              </Flex>
              <Flex gap={10} wrap style={{ fontSize: 12, marginTop: 2 }}>
                <span>{toPersianDigits(t.created_by_name)}</span>
                <span style={{ color: cssColor.muted }}>{formatDateTime(t.created_at)}</span>
                {t.assignee_name && <span>{'مسئول: ' + toPersianDigits(t.assignee_name)}</span>}
                {t.comment_count > 0 && (
                  <span style={{ color: cssColor.muted }}>{toPersianDigits(t.comment_count) + ' پیام'}</span>
                )}
              </Flex>
            </div>
            <Tag color={status.color}>{status.label}</Tag>
          </List.Item>
        )
      }}
    />
  )

  return (
    <Card
      title="تیکت‌ها"
      extra={
        <Flex gap={8} wrap justify="flex-end">
          <Segmented<TicketFilterCode>
            value={filter}
            onChange={setFilter}
            options={TICKET_FILTERS.map((f) => ({ value: f.code, label: f.label }))}
          />
          {canWrite && (
            <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating((n) => n + 1)}>
              تیکت جدید
            </Button>
          )}
        </Flex>
      }
      styles={{ header: { flexWrap: 'wrap', gap: 8, paddingBlock: 8 } }}
    >
      <ListDetail
        list={list}
        ids={rows.map((t) => t.id)}
        selected={selected}
        onSelect={(id) => select(id == null ? null : String(id))}
        placeholder="یک تیکت را انتخاب کنید"
        detail={
          selected ? <TicketPane key={selected} projectId={projectId} ticketId={selected} manage={manage} onClose={() => select(null)} /> : null
        }
      />
      {creating > 0 && <NewTicketDialog key={creating} projectId={projectId} manage={manage} onClose={() => setCreating(0)} />}
    </Card>
  )
}

export default TicketsPage
