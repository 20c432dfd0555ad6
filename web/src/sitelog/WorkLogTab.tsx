// The day's works summary: lines of work, each with the photos taken of it, online or queued on the device.
import { UploadOutlined } from '@ant-design/icons'
import { App, Button, Card, Form, Input, Modal, Table, Tag, Upload, type TableColumnsType, type UploadFile } from 'antd'
import { useParams } from 'react-router'
import { api, type Id } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { useOfflineList, useOfflineSave, type OfflineRow } from '../data/offlineHooks'
import { formatDate, localToday } from '../shell/helpers'
import { OfflineBanner } from '../shell/ui'
import { queuePhotoFiles } from './queuePhotoFiles'
import { filledFields, useRecordDialog } from './recordDialog'

export interface WorkLog {
  id: string
  location?: string | null
  description: string
  occurred_on: string
}

interface WorkLogFields {
  location?: string
  description?: string
  photos?: UploadFile[]
}

export const PHOTO_TYPES = 'image/jpeg,image/png,image/webp'
const SAVED_TEXT = 'خلاصهٔ عملیات ثبت شد'
const SAVE_FAILED_LABEL = 'خطا در ثبت'
const OFFLINE_NOTE = 'ثبت آفلاین کار می‌کند و با برگشتِ اینترنت فرستاده می‌شود.'

/**
 * The id the line's photos hang on: a queued line's local id, else the server's `id`, else the id the
 * create sent, which the server keeps; so chosen photos are never dropped for an answer without an id.
 */
export function lineIdOf(result: unknown, sentId: string | null): string | null {
  if (typeof result === 'string') return result
  if (typeof result === 'object' && result !== null) {
    const id = (result as { id?: unknown }).id
    if ((typeof id === 'string' && id !== '') || typeof id === 'number') return String(id)
  }
  return sentId
}

export function photosNotAddedText(names: readonly string[]): string {
  return 'تصویر افزوده نشد: ' + names.join('، ')
}

export function photosAttachedText(count: number): string {
  return toPersianDigits(count) + ' تصویر به همین ردیف چسبید'
}

const COLUMNS: TableColumnsType<OfflineRow<WorkLog>> = [
  { key: 'location', title: 'محل اجرا', render: (_, r) => (r.location ? r.location : '—') },
  { key: 'description', title: 'شرح عملیات', render: (_, r) => r.description },
  {
    key: 'day',
    title: 'تاریخ',
    render: (_, r) => (
      <>
        {formatDate(r.occurred_on)}
        {r._pending && (
          <Tag color="orange" style={{ marginInlineStart: 6 }}>
            در صف
          </Tag>
        )}
      </>
    ),
  },
]

export function WorkLogTab() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const today = localToday()

  const list = useOfflineList<WorkLog>({
    projectId,
    entity: 'work_log',
    queryKey: ['work-logs', projectId],
    fetcher: () => api.listWorkLogs<WorkLog[]>(projectId),
  })
  const save = useOfflineSave(projectId, 'work_log')

  const dialog = useRecordDialog<WorkLogFields>(list, { saved: SAVED_TEXT, failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog

  function submit(values: WorkLogFields): Promise<void> {
    return dialog.save(async () => {
      const { photos, ...rest } = values
      const files = (photos ?? []).flatMap((p) => (p.originFileObj ? [p.originFileObj as File] : []))
      const fields = filledFields({ location: rest.location, description: rest.description, occurred_on: today })

      let sentId: string | null = null
      const result = await save(fields, (id) => {
        sentId = id
        return api.createWorkLog<{ id?: Id }>(projectId, { ...fields, id })
      })

      let attached = 0
      const lineId = files.length > 0 ? lineIdOf(result, sentId) : null
      if (lineId !== null) {
        const queued = await queuePhotoFiles(projectId, files, { day: today, workLogId: lineId })
        attached = queued.ok
        if (queued.failed.length > 0) message.error(photosNotAddedText(queued.failed))
      }

      return () => {
        if (attached > 0) message.success(photosAttachedText(attached))
      }
    })
  }

  return (
    <>
      {list.offline && <OfflineBanner note={OFFLINE_NOTE} />}
      <Card
        title="خلاصه عملیات کارکرد روزانه"
        extra={
          <Button type="primary" onClick={() => setOpen(true)}>
            ثبت عملیات
          </Button>
        }
      >
        <Table<OfflineRow<WorkLog>>
          rowKey="id"
          size="small"
          columns={COLUMNS}
          dataSource={list.rows}
          loading={list.loading}
          pagination={{ pageSize: 20, showSizeChanger: false }}
          scroll={{ x: 'max-content' }}
        />
      </Card>

      <Modal open={open} title="ثبت عملیات روز" footer={null} onCancel={() => setOpen(false)}>
        <Form<WorkLogFields> form={form} layout="vertical" requiredMark={false} onFinish={(v) => void submit(v)}>
          <Form.Item label="محل اجرا" name="location" extra="ستون سمت راستِ جدول در گزارش روزانه">
            <Input placeholder="طبقه ۳ — محور A تا D" />
          </Form.Item>
          <Form.Item
            label="شرح عملیات"
            name="description"
            rules={[{ required: true, whitespace: true, message: 'شرح کار را بنویسید' }]}
          >
            <Input.TextArea rows={3} placeholder="آرماتوربندی سقف و بستن فاصله‌نگهدارها" />
          </Form.Item>
          <Form.Item
            label="تصویرِ این کار"
            name="photos"
            valuePropName="fileList"
            getValueFromEvent={(e: { fileList?: UploadFile[] }) => e?.fileList ?? []}
            extra="به همین ردیف می‌چسبد و در گزارش روز می‌آید"
          >
            {/* choosing only lists the files; they are queued when the line is saved */}
            <Upload multiple accept={PHOTO_TYPES} listType="picture" beforeUpload={() => false}>
              <Button icon={<UploadOutlined />}>انتخاب تصویر</Button>
            </Upload>
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default WorkLogTab
