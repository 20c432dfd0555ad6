// The project's activity log: who changed what and when, filtered by action family.
import { useQuery } from '@tanstack/react-query'
import { Card, Select, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { AUDIT_ACTION_FILTERS, actionTag, describeChange, entityLabel, type AuditEntry } from './audit'
import { listOf } from './records'

export const AUDIT_PAGE_SIZE = 20

export function actorLabel(entry: Pick<AuditEntry, 'actor_id' | 'actor_name'>): string {
  if (entry.actor_name) return entry.actor_name
  if (entry.actor_id !== null && entry.actor_id !== undefined && String(entry.actor_id) !== '') {
    return '#' + toPersianDigits(String(entry.actor_id))
  }
  return '—'
}

const COLUMNS: TableColumnsType<AuditEntry> = [
  { key: 'at', title: 'زمان', render: (_, e) => <span style={{ whiteSpace: 'nowrap' }}>{formatDateTime(e.at)}</span> },
  { key: 'actor', title: 'کاربر', render: (_, e) => <span style={{ whiteSpace: 'nowrap' }}>{actorLabel(e)}</span> },
  {
    key: 'action',
    title: 'عملیات',
    render: (_, e) => {
      const tag = actionTag(String(e.action ?? ''))
      return <Tag color={tag.color}>{tag.label}</Tag>
    },
  },
  { key: 'entity', title: 'موجودیت', render: (_, e) => <span style={{ whiteSpace: 'nowrap' }}>{entityLabel(e.entity_type)}</span> },
  {
    key: 'change',
    title: 'تغییر',
    // a long change wraps within a column of its own width; on a phone the table scrolls instead
    render: (_, e) => (
      <div style={{ minWidth: 220, maxWidth: 420, overflowWrap: 'anywhere' }}>
        <Typography.Text dir="auto" style={{ fontSize: 12 }}>{describeChange(e)}</Typography.Text>
      </div>
    ),
  },
]

export function AuditPage() {
  const projectId = useParams().projectId ?? ''
  const [filter, setFilter] = useState<string | undefined>(undefined)
  const entries = useQuery({
    queryKey: ['audit', projectId, filter ?? null],
    queryFn: () => api.listAudit<AuditEntry[]>(projectId, filter),
  })
  // a failed list shows as an empty table
  const rows = entries.isError ? [] : listOf<AuditEntry>(entries.data)

  return (
    <Card
      title="سوابق فعالیت"
      extra={
        <Select
          allowClear
          aria-label="فیلتر عملیات"
          style={{ minWidth: 180 }}
          placeholder="همهٔ عملیات‌ها"
          value={filter}
          onChange={(value?: string) => setFilter(value ?? undefined)}
          options={AUDIT_ACTION_FILTERS.map((f) => ({ value: f.value, label: f.label }))}
        />
      }
    >
      <Typography.Paragraph type="secondary">
        چه کسی، چه زمانی، چه چیزی را تغییر داد — برای شفافیت و پیگیریِ حاکمیتی.
      </Typography.Paragraph>
      <Table<AuditEntry>
        rowKey="id"
        size="small"
        columns={COLUMNS}
        dataSource={rows}
        loading={entries.isPending}
        pagination={{ pageSize: AUDIT_PAGE_SIZE, hideOnSinglePage: true, showSizeChanger: false }}
        scroll={{ x: 'max-content' }}
      />
    </Card>
  )
}

export default AuditPage
