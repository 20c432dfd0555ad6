// Today's attendance: one row a worker, recorded online or queued on the device.
import { CloudUploadOutlined } from '@ant-design/icons'
import { Button, Card, Form, Input, Modal, Select, Switch, Table, Tag, Tooltip, type TableColumnsType } from 'antd'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { useOfflineList, useOfflineSave, type DeviceRow, type OfflineRow } from '../data/offlineHooks'
import { toPersianDigits } from '../data/jalali'
import { formatDate, localToday } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { formatNumberText, NumberField, OfflineBanner } from '../shell/ui'
import { JOB_TITLES } from './jobTitles'
import { filledFields, useRecordDialog } from './recordDialog'

export interface AttendanceRecord {
  id: string
  worker_name: string
  contractor?: string | null
  role?: string | null
  present?: boolean
  hours?: number | null
  overtime?: number | null
  shift?: string | null
  occurred_on: string
}

interface AttendanceFields {
  worker_name?: string
  contractor?: string
  role?: string
  present?: boolean
  hours?: number | null
  overtime?: number | null
  shift?: string
}

export const PENDING_TOOLTIP = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود'
const SAVED_TEXT = 'حضور ثبت شد'
const SAVE_FAILED_LABEL = 'خطا یا نبودِ دسترسی برای ثبت'

const JOB_TITLE_OPTIONS = JOB_TITLES.map((title) => ({ value: title, label: title }))

function textOrDash(value: unknown): string {
  return value === undefined || value === null || value === '' ? '—' : String(value)
}

/** Hours keep 0: only a value never given shows as a dash. */
function amountOrDash(value: unknown): string {
  return typeof value === 'number' ? formatNumberText(value) : value === undefined || value === null ? '—' : toPersianDigits(String(value))
}

const COLUMNS: TableColumnsType<OfflineRow<AttendanceRecord>> = [
  {
    key: 'worker',
    title: 'نیرو',
    render: (_, r) => (
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
        {r.worker_name}
        {r._pending && (
          <Tooltip title={PENDING_TOOLTIP}>
            <CloudUploadOutlined aria-label={PENDING_TOOLTIP} style={{ color: cssColor.warning }} />
          </Tooltip>
        )}
      </span>
    ),
  },
  { key: 'contractor', title: 'پیمانکار', render: (_, r) => textOrDash(r.contractor) },
  { key: 'role', title: 'نقش', render: (_, r) => textOrDash(r.role) },
  {
    key: 'present',
    title: 'وضعیت',
    render: (_, r) => (r.present ? <Tag color="green">حاضر</Tag> : <Tag color="red">غایب</Tag>),
  },
  { key: 'hours', title: 'ساعت کاری', render: (_, r) => amountOrDash(r.hours) },
  { key: 'overtime', title: 'اضافه‌کار', render: (_, r) => amountOrDash(r.overtime) },
  { key: 'shift', title: 'شیفت', render: (_, r) => textOrDash(r.shift) },
]

export function AttendanceTab() {
  const projectId = useParams().projectId ?? ''
  // worked out at every render, so a page left open past midnight lists the new day
  const today = localToday()

  const list = useOfflineList<AttendanceRecord>({
    projectId,
    entity: 'attendance',
    queryKey: ['attendance', projectId, today],
    fetcher: () => api.listAttendance<AttendanceRecord[]>(projectId, today),
    localFilter: (row: DeviceRow) => row.occurred_on === today,
  })
  const save = useOfflineSave(projectId, 'attendance')

  const dialog = useRecordDialog<AttendanceFields>(list, { saved: SAVED_TEXT, failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog

  function submit(values: AttendanceFields): Promise<void> {
    return dialog.save(async () => {
      const fields = filledFields({ ...values, occurred_on: today })
      await save(fields, (id) => api.createAttendance(projectId, { ...fields, id }))
    })
  }

  return (
    <>
      {list.offline && <OfflineBanner />}
      <Card
        title={'حضور و غیاب — ' + formatDate(today)}
        extra={
          <Button type="primary" onClick={() => setOpen(true)}>
            افزودن
          </Button>
        }
      >
        <Table<OfflineRow<AttendanceRecord>>
          rowKey="id"
          size="small"
          columns={COLUMNS}
          dataSource={list.rows}
          loading={list.loading}
          pagination={false}
          scroll={{ x: 'max-content' }}
        />
      </Card>

      <Modal open={open} title="ثبت حضور" footer={null} onCancel={() => setOpen(false)}>
        <Form<AttendanceFields>
          form={form}
          layout="vertical"
          requiredMark={false}
          initialValues={{ present: true }}
          onFinish={(v) => void submit(v)}
        >
          <Form.Item label="نام نیرو" name="worker_name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input />
          </Form.Item>
          <Form.Item label="پیمانکار" name="contractor">
            <Input />
          </Form.Item>
          <Form.Item label="نقش / تخصص" name="role" extra="برای جدول نیروی انسانی در گزارش روزانه">
            <Select
              allowClear
              placeholder="مثلاً بنا درجه یک"
              options={JOB_TITLE_OPTIONS}
              showSearch={{ filterOption: (typed, option) => String(option?.label ?? '').includes(typed) }}
            />
          </Form.Item>
          <Form.Item label="حاضر" name="present" valuePropName="checked">
            <Switch />
          </Form.Item>
          <Form.Item label="ساعت کاری" name="hours">
            <NumberField min={0} />
          </Form.Item>
          <Form.Item label="اضافه‌کار" name="overtime">
            <NumberField min={0} />
          </Form.Item>
          <Form.Item label="شیفت" name="shift">
            <Input />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default AttendanceTab
