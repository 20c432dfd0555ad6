// Toolbox talks: the short safety meeting at the start of a shift, with who attended.
import { Button, Card, Col, Descriptions, Form, Input, Modal, Row, Select, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { useOfflineList, useOfflineSave, type OfflineRow } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate } from '../shell/helpers'
import { OfflineBanner } from '../shell/ui'
import { usePermissions } from './permissions'
import { cleanNames, filledFields, SAVE_FAILED_LABEL, textOrDash, useSaveDialog, withAttendees } from './records'

export interface TbmLog {
  id: string
  log_date?: string | null
  team?: string | null
  location?: string | null
  presenter?: string | null
  activity?: string | null
  topic: string
  controls?: string | null
  attendees?: string[]
  attendees_json?: string
  attendee_count?: number
}

interface TalkFields {
  log_date?: string | null
  presenter?: string
  team?: string
  location?: string
  activity?: string
  topic: string
  controls?: string
  attendees?: string[]
}

type Row_ = OfflineRow<TbmLog> & { attendees: string[]; attendee_count: number }

const COLUMNS: TableColumnsType<Row_> = [
  { key: 'date', title: 'تاریخ', render: (_, r) => formatDate(r.log_date) },
  {
    key: 'where',
    title: 'اکیپ / محل',
    render: (_, r) => textOrDash([r.team, r.location].filter((x) => x !== undefined && x !== null && x !== '').join(' — ')),
  },
  { key: 'presenter', title: 'ارائه‌دهنده', render: (_, r) => textOrDash(r.presenter) },
  { key: 'topic', title: 'موضوع', ellipsis: true, render: (_, r) => textOrDash(r.topic) },
  {
    key: 'count',
    title: 'حاضران',
    width: 90,
    render: (_, r) => <Tag>{r.attendee_count.toLocaleString('fa-IR') + ' نفر'}</Tag>,
  },
]

function Expanded({ row }: { row: Row_ }) {
  return (
    <Descriptions bordered size="small" column={1} styles={{ label: { width: 140 } }}>
      <Descriptions.Item label="فعالیت امروز">{textOrDash(row.activity)}</Descriptions.Item>
      <Descriptions.Item label="موضوع و خطرات">{textOrDash(row.topic)}</Descriptions.Item>
      <Descriptions.Item label="اقدامات کنترلی">{textOrDash(row.controls)}</Descriptions.Item>
      <Descriptions.Item label="حاضران">
        {row.attendees.length === 0 ? '—' : row.attendees.map((a, i) => <Tag key={i}>{a}</Tag>)}
      </Descriptions.Item>
    </Descriptions>
  )
}

export function TbmPage() {
  const projectId = useParams().projectId ?? ''
  const perms = usePermissions(projectId)
  const list = useOfflineList<TbmLog>({
    projectId,
    entity: 'tbm_log',
    queryKey: ['tbm', projectId],
    fetcher: () => api.listTbm<TbmLog[]>(projectId),
  })
  const save = useOfflineSave(projectId, 'tbm_log')
  const dialog = useSaveDialog<TalkFields>(list, { saved: 'جلسه ثبت شد', failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog

  function submit(values: TalkFields) {
    void dialog.save(async () => {
      const { attendees, ...rest } = values
      const fields = filledFields(rest)
      await save({ ...fields, attendees_json: JSON.stringify(cleanNames(attendees)) }, (id) =>
        api.createTbm(projectId, { ...fields, attendees: attendees ?? [], id }),
      )
    })
  }

  const rows: Row_[] = list.rows.map((r) => withAttendees(r))
  return (
    <Card
      title="جلسات ایمنیِ ابتدای شیفت (TBM)"
      extra={
        perms.has('hse.write') && (
          <Button type="primary" onClick={() => setOpen(true)}>
            ثبت جلسه
          </Button>
        )
      }
    >
      <Typography.Paragraph type="secondary">
        جلسهٔ کوتاه ۵–۱۰ دقیقه‌ایِ ابتدای شیفت دربارهٔ خطرات کارِ همان روز (پیوست ۲). ردیف را باز کنید تا جزئیات را ببینید.
      </Typography.Paragraph>
      {list.offline && <OfflineBanner />}
      <Table<Row_>
        rowKey="id"
        size="small"
        columns={COLUMNS}
        dataSource={rows}
        loading={list.loading}
        pagination={{ pageSize: 20, hideOnSinglePage: true }}
        scroll={{ x: 'max-content' }}
        expandable={{ expandedRowRender: (r) => <Expanded row={r} /> }}
      />
      <Modal open={open} title="ثبت جلسهٔ TBM" width={600} footer={null} onCancel={() => setOpen(false)}>
        <Form<TalkFields> form={form} layout="vertical" onFinish={submit}>
          <Row gutter={12}>
            <Col xs={24} sm={12}>
              <Form.Item label="تاریخ (شمسی)" name="log_date">
                <JalaliInput />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="ارائه‌دهنده (سرکارگر)" name="presenter">
                <Input />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="اکیپ" name="team">
                <Input placeholder="بتن‌ریزی" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="محل کار" name="location">
                <Input placeholder="سقف دوم" />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="فعالیت امروز" name="activity">
            <Input placeholder="بتن‌ریزی با پمپ و جرثقیل" />
          </Form.Item>
          <Form.Item label="موضوع و خطرات مطرح‌شده" name="topic" rules={[{ required: true, whitespace: true, message: 'موضوع را وارد کنید' }]}>
            <Input.TextArea rows={2} placeholder="خطر کار زیر بار معلق جرثقیل ..." />
          </Form.Item>
          <Form.Item label="اقدامات کنترلی" name="controls">
            <Input.TextArea rows={2} placeholder="حصارکشی محدوده، استفاده از هارنس ..." />
          </Form.Item>
          <Form.Item label="حاضران" name="attendees">
            <Select
              mode="tags"
              aria-label="حاضران"
              tokenSeparators={[',', '،']}
              open={false}
              suffixIcon={null}
              placeholder="نام هر نفر را وارد و Enter بزنید"
            />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت جلسه
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default TbmPage
