// The site's machines and their logs. The list is the server's answer kept on the device, overlaid by
// the device's own machine records; creating, changing the status and logging all queue offline.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Form, Input, Modal, Select, Space, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import {
  useLocalRecords,
  useOfflineSave,
  useOnline,
  useReferenceCache,
  type DeviceRow,
} from '../data/offlineHooks'
import { localToday } from '../shell/helpers'
import { formatNumberText, NumberField, numberFieldRule, OfflineBanner } from '../shell/ui'
import { filledFields, QUEUED_TEXT } from './recordDialog'

export interface Equipment {
  id: string
  name: string
  code?: string | null
  type?: string | null
  status?: string | null
  totals?: Record<string, number>
  logs?: EquipmentLog[]
  deleted?: boolean
}

export interface EquipmentLog {
  id: string
  equipment_id?: string
  kind: string
  value?: number | null
  note?: string | null
  occurred_on?: string | null
}

export const EQUIPMENT_STATUSES = [
  { code: 'active', label: 'فعال', color: 'green' },
  { code: 'repair', label: 'در تعمیر', color: 'red' },
  { code: 'idle', label: 'غیرفعال', color: 'default' },
] as const

export const LOG_KINDS = [
  { code: 'hours', label: 'کارکرد (ساعت)' },
  { code: 'fuel', label: 'سوخت (لیتر)' },
  { code: 'maintenance', label: 'سرویس' },
  { code: 'repair', label: 'تعمیر' },
  { code: 'downtime', label: 'خواب دستگاه' },
] as const

const OFFLINE_NOTE = 'ثبتِ دستگاه، تغییر وضعیت و ثبتِ لاگ هر سه آفلاین کار می‌کنند و در صفِ ارسال می‌مانند.'

const kindLabel = (code: string) => LOG_KINDS.find((k) => k.code === code)?.label ?? code
const statusOf = (code: string | null | undefined) => EQUIPMENT_STATUSES.find((s) => s.code === code)
const num = (v: number) => formatNumberText(v)

/** The server's machines with the device's records laid over them by id. */
export function overlayMachines(server: readonly Equipment[], device: readonly DeviceRow<Equipment>[]): Equipment[] {
  const byId = new Map(device.map((d) => [d.id, d]))
  const out: Equipment[] = []
  for (const m of server) {
    const own = byId.get(m.id)
    byId.delete(m.id)
    if (own?.deleted) continue
    out.push(own ? { ...m, ...own, totals: m.totals } : m)
  }
  for (const own of byId.values()) if (!own.deleted) out.push(own)
  return out
}

export function EquipmentPage() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const online = useOnline()
  const machines = useReferenceCache<Equipment[]>(projectId, 'equipment', () =>
    api.listEquipment<Equipment[]>(projectId),
  )
  const deviceMachines = useLocalRecords<Equipment>(projectId, 'equipment')
  const deviceLogs = useLocalRecords<EquipmentLog>(projectId, 'equipment_log')
  const saveMachine = useOfflineSave(projectId, 'equipment')
  const saveLog = useOfflineSave(projectId, 'equipment_log')

  const [createOpen, setCreateOpen] = useState(false)
  const [openId, setOpenId] = useState<string | null>(null)
  const [createForm] = Form.useForm<{ name?: string; code?: string; type?: string }>()
  const [logForm] = Form.useForm<{ kind?: string; value?: number | null; note?: string }>()
  const creating = useBusyRun(message.error)
  const statusBusy = useBusyRun(message.error)
  const logging = useBusyRun(message.error)

  const detail = useQuery({
    queryKey: ['equipment', projectId, openId],
    queryFn: () => api.getEquipment<Equipment>(projectId, openId ?? ''),
    enabled: projectId !== '' && openId !== null,
  })

  const list = overlayMachines(machines.data ?? [], deviceMachines.rows)
  const offline =
    !online || (machines.data === undefined && !machines.loading) || (openId !== null && detail.data === undefined && !detail.isLoading)

  async function refresh() {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: ['equipment', projectId] }),
      deviceMachines.reload(),
      deviceLogs.reload(),
    ])
  }

  function create(values: { name?: string; code?: string; type?: string }) {
    const queued = offline
    return creating.run('خطا یا نبودِ دسترسی برای ثبت', async () => {
      const fields = filledFields(values)
      await saveMachine(fields, (id) => api.createEquipment(projectId, { ...fields, id }))
      void refresh()
      setCreateOpen(false)
      createForm.resetFields()
      message.success(queued ? 'دستگاه ثبت شد — در صفِ ارسال' : 'دستگاه ثبت شد')
    })
  }

  function changeStatus(id: string, status: string) {
    return statusBusy.run('خطا در تغییر وضعیت', async () => {
      await saveMachine({ status }, () => api.updateEquipment(projectId, id, { status }), id)
      void refresh()
    })
  }

  function addLog(values: { kind?: string; value?: number | null; note?: string }) {
    const machineId = openId
    if (machineId === null) return
    const queued = offline
    return logging.run('خطا در ثبت لاگ', async () => {
      const fields = filledFields(values)
      // a queued log carries the device's day; online the server dates it
      await saveLog({ ...fields, equipment_id: machineId, occurred_on: localToday() }, (id) =>
        api.createEquipmentLog(projectId, machineId, { ...fields, id }),
      )
      void refresh()
      logForm.resetFields()
      message.success(queued ? QUEUED_TEXT : 'لاگ ثبت شد')
    })
  }

  const columns: TableColumnsType<Equipment> = [
    { key: 'name', title: 'دستگاه', render: (_, m) => m.name },
    { key: 'code', title: 'کد', render: (_, m) => m.code || '—' },
    { key: 'type', title: 'نوع', render: (_, m) => m.type || '—' },
    {
      key: 'status',
      title: 'وضعیت',
      render: (_, m) => (
        <Select
          size="small"
          style={{ width: 110 }}
          value={m.status ?? 'active'}
          aria-label={'وضعیت ' + m.name}
          options={EQUIPMENT_STATUSES.map((s) => ({ value: s.code, label: s.label }))}
          onChange={(v: string) => void changeStatus(m.id, v)}
        />
      ),
    },
    {
      key: 'hours',
      title: 'کارکرد',
      render: (_, m) => (m.totals?.hours !== undefined ? num(m.totals.hours) + ' ساعت' : '—'),
    },
    {
      key: 'fuel',
      title: 'سوخت',
      render: (_, m) => (m.totals?.fuel !== undefined ? num(m.totals.fuel) + ' لیتر' : '—'),
    },
    {
      key: 'actions',
      render: (_, m) => (
        <Button size="small" onClick={() => setOpenId(m.id)}>
          لاگ‌ها
        </Button>
      ),
    },
  ]

  const listed = list.find((m) => m.id === openId)
  const shown: Equipment | undefined =
    detail.data ??
    (listed && {
      ...listed,
      logs: deviceLogs.rows.filter((l) => l.equipment_id === openId),
    })
  const status = statusOf(shown?.status)

  return (
    <Card
      title="ماشین‌آلات"
      extra={
        <Button type="primary" onClick={() => setCreateOpen(true)}>
          دستگاه جدید
        </Button>
      }
    >
      {offline && <OfflineBanner note={OFFLINE_NOTE} />}
      <Table<Equipment>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={list}
        loading={machines.loading && list.length === 0}
        pagination={false}
        scroll={{ x: 'max-content' }}
      />

      <Modal open={createOpen} title="ثبت دستگاه" footer={null} onCancel={() => setCreateOpen(false)}>
        <Form form={createForm} layout="vertical" requiredMark={false} onFinish={(v) => void create(v)}>
          <Form.Item label="نام" name="name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="بیل مکانیکی کوماتسو PC220" />
          </Form.Item>
          <Form.Item label="کد/پلاک" name="code">
            <Input placeholder="EX-01" />
          </Form.Item>
          <Form.Item label="نوع" name="type">
            <Input placeholder="بیل مکانیکی، تاورکرین ..." />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={creating.busy}>
            ثبت
          </Button>
        </Form>
      </Modal>

      <Modal
        open={openId !== null}
        width={640}
        footer={null}
        destroyOnHidden
        title={(shown?.name ?? '') + ' — لاگ‌ها'}
        onCancel={() => setOpenId(null)}
      >
        <Space wrap style={{ marginBottom: 12 }}>
          {Object.entries(shown?.totals ?? {}).map(([kind, total]) => (
            <Tag key={kind} color="blue">
              {kindLabel(kind) + ': ' + num(total)}
            </Tag>
          ))}
          {status && <Tag color={status.color}>{status.label}</Tag>}
        </Space>
        <Form
          form={logForm}
          layout="inline"
          initialValues={{ kind: 'hours' }}
          onFinish={(v) => void addLog(v)}
          style={{ marginBottom: 12, rowGap: 8 }}
        >
          <Form.Item name="kind" rules={[{ required: true }]}>
            <Select style={{ width: 150 }} options={LOG_KINDS.map((k) => ({ value: k.code, label: k.label }))} />
          </Form.Item>
          <Form.Item name="value" rules={[numberFieldRule]}>
            <NumberField style={{ width: 100 }} placeholder="مقدار" aria-label="مقدار" />
          </Form.Item>
          <Form.Item name="note">
            <Input style={{ width: 140 }} placeholder="توضیح" />
          </Form.Item>
          <Button type="primary" htmlType="submit" loading={logging.busy}>
            ثبت لاگ
          </Button>
        </Form>
        {(shown?.logs ?? []).length === 0 ? (
          <Typography.Text type="secondary">لاگی ثبت نشده است.</Typography.Text>
        ) : (
          <Table<EquipmentLog>
            rowKey="id"
            size="small"
            pagination={false}
            dataSource={shown?.logs ?? []}
            columns={[
              { key: 'kind', title: 'نوع', render: (_, l) => kindLabel(l.kind) },
              {
                key: 'value',
                title: 'مقدار',
                render: (_, l) => (l.value === undefined || l.value === null ? '—' : num(l.value)),
              },
              { key: 'note', title: 'توضیح', render: (_, l) => l.note || '—' },
              { key: 'on', title: 'تاریخ', render: (_, l) => (l.occurred_on ? toPersianDigits(l.occurred_on) : '—') },
            ]}
          />
        )}
      </Modal>
    </Card>
  )
}

export default EquipmentPage
