// A project's meetings: the list, a pane with the minutes and the follow-up items, and
// the dialog that records a meeting.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Checkbox, Flex, Form, Input, Modal, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { formatDate, formatDateTime } from '../shell/helpers'
import { JalaliInput } from '../shell/JalaliInput'
import { DetailPane, ListDetail, ListTable, useWideLayout } from '../shell/ui'
import { listOf } from '../accounts/records'
import { actionItemBody, meetingLine, type ActionItem, type ActionItemFields, type Meeting } from './meetings'

interface MeetingFields {
  title: string
  location?: string
  attendees?: string
}

function MeetingPane({ projectId, meetingId, onClose }: { projectId: string, meetingId: string, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [itemForm] = Form.useForm<ActionItemFields>()
  const [minutes, setMinutes] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const [adding, setAdding] = useState(false)
  const meeting = useQuery({
    queryKey: ['meeting', projectId, meetingId],
    queryFn: () => api.getMeeting<Meeting>(projectId, meetingId),
  })
  const refresh = () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: ['meetings', projectId] }),
      queryClient.invalidateQueries({ queryKey: ['meeting', projectId, meetingId] }),
    ])
  const m = meeting.data
  const text = minutes ?? m?.minutes ?? ''

  const saveMinutes = async () => {
    setSaving(true)
    try {
      await api.updateMeeting(projectId, meetingId, { minutes: text })
      await refresh()
      void message.success('صورتجلسه ذخیره شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا در ذخیرهٔ صورتجلسه'))
    } finally {
      setSaving(false)
    }
  }
  const addItem = async (fields: ActionItemFields) => {
    setAdding(true)
    try {
      await api.createActionItem(projectId, meetingId, actionItemBody(fields))
      itemForm.resetFields()
      await refresh()
      void message.success('کار پیگیری افزوده شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا در افزودن کار'))
    } finally {
      setAdding(false)
    }
  }
  const toggle = async (item: ActionItem, done: boolean) => {
    try {
      await api.updateActionItem(projectId, item.id, { status: done ? 'done' : 'open' })
      await refresh()
    } catch (failure) {
      void message.error(errText(failure, 'خطا در تغییر وضعیت'))
    }
  }

  const columns: TableColumnsType<ActionItem> = [
    {
      key: 'done',
      width: 40,
      render: (_, item) => (
        <Checkbox
          aria-label={'انجام شد: ' + item.title}
          checked={item.status === 'done'}
          onChange={(e) => void toggle(item, e.target.checked)}
        />
      ),
    },
    {
      title: 'عنوان',
      key: 'title',
      render: (_, item) => (item.status === 'done' ? <Typography.Text delete>{item.title}</Typography.Text> : item.title),
    },
    { title: 'مسئول', key: 'assignee', render: (_, item) => item.assignee || '—' },
    { title: 'مهلت', key: 'due', render: (_, item) => (item.due_date ? formatDate(item.due_date) : '—') },
  ]

  return (
    <DetailPane title={'جلسه — ' + (m?.title ?? '')} width={720} loading={meeting.isLoading} onClose={onClose}>
      {meeting.isError && <Typography.Text type="danger">جلسه پیدا نشد</Typography.Text>}
      {m && (
        <Flex vertical gap={8}>
          <Typography.Text type="secondary">{meetingLine(m)}</Typography.Text>
          <Typography.Title level={5}>صورتجلسه</Typography.Title>
          <Input.TextArea
            rows={4}
            placeholder="متن صورتجلسه ..."
            aria-label="متن صورتجلسه"
            value={text}
            onChange={(e) => setMinutes(e.target.value)}
          />
          <div>
            <Button type="primary" size="small" loading={saving} onClick={() => void saveMinutes()}>
              ذخیرهٔ صورتجلسه
            </Button>
          </div>
          <Typography.Title level={5} style={{ marginTop: 8 }}>
            کارهای پیگیری
          </Typography.Title>
          <Table<ActionItem>
            rowKey="id"
            size="small"
            pagination={false}
            columns={columns}
            dataSource={listOf<ActionItem>(m.action_items)}
            scroll={{ x: 'max-content' }}
          />
          <Form form={itemForm} layout="inline" onFinish={(v) => void addItem(v)} style={{ rowGap: 8 }}>
            <Form.Item name="title" rules={[{ required: true, message: 'عنوان' }]}>
              <Input placeholder="کار جدید ..." aria-label="کار جدید" />
            </Form.Item>
            <Form.Item name="assignee">
              <Input placeholder="مسئول" aria-label="مسئول" />
            </Form.Item>
            <Form.Item name="due_date">
              <JalaliInput showHint={false} />
            </Form.Item>
            <Form.Item>
              <Button type="primary" htmlType="submit" loading={adding}>
                افزودن
              </Button>
            </Form.Item>
          </Form>
        </Flex>
      )}
    </DetailPane>
  )
}

export function MeetingsPage() {
  const { projectId = '' } = useParams()
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const wide = useWideLayout()
  const [selected, setSelected] = useState<string | null>(null)
  const [creating, setCreating] = useState(false)
  const [busy, setBusy] = useState(false)
  const [form] = Form.useForm<MeetingFields>()
  const meetings = useQuery({
    queryKey: ['meetings', projectId],
    queryFn: () => api.listMeetings<Meeting[]>(projectId),
    enabled: projectId !== '',
  })
  const rows = listOf<Meeting>(meetings.data)

  const create = async (fields: MeetingFields) => {
    setBusy(true)
    try {
      await api.createMeeting(projectId, { title: fields.title, location: fields.location, attendees: fields.attendees })
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['meetings', projectId] }),
        selected ? queryClient.invalidateQueries({ queryKey: ['meeting', projectId, selected] }) : null,
      ])
      setCreating(false)
      form.resetFields()
      void message.success('جلسه ثبت شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا یا نبودِ دسترسی برای ثبت'))
    } finally {
      setBusy(false)
    }
  }

  const columns: TableColumnsType<Meeting> = [
    { title: 'عنوان', key: 'title', render: (_, m) => m.title },
    { title: 'زمان', key: 'at', render: (_, m) => (m.at ? formatDateTime(m.at) : '—') },
    ...(wide
      ? []
      : [
          { title: 'مکان', key: 'location', render: (_: unknown, m: Meeting) => m.location || '—' },
          {
            title: 'صورتجلسه',
            key: 'minutes',
            render: (_: unknown, m: Meeting) => (m.minutes ? <Tag color="green">دارد</Tag> : <Tag>ندارد</Tag>),
          },
          {
            key: 'open',
            render: (_: unknown, m: Meeting) => (
              <Button
                size="small"
                onClick={(e) => {
                  e.stopPropagation()
                  setSelected(m.id)
                }}
              >
                جزئیات
              </Button>
            ),
          },
        ]),
  ]

  const list = (
    <ListTable<Meeting>
      loading={meetings.isLoading}
      columns={columns}
      dataSource={rows}
      scroll={wide ? undefined : { x: 'max-content' }}
      selected={selected}
      onSelect={setSelected}
    />
  )

  return (
    <Card
      title="جلسات"
      extra={
        <Button type="primary" onClick={() => setCreating(true)}>
          جلسهٔ جدید
        </Button>
      }
    >
      <ListDetail
        list={list}
        ids={rows.map((m) => m.id)}
        selected={selected}
        onSelect={(id) => setSelected(id == null ? null : String(id))}
        placeholder="یک جلسه را انتخاب کنید"
        detail={selected ? <MeetingPane key={selected} projectId={projectId} meetingId={selected} onClose={() => setSelected(null)} /> : null}
      />
      <Modal open={creating} title="ثبت جلسه" footer={null} onCancel={() => setCreating(false)} forceRender>
        <Form form={form} layout="vertical" onFinish={(v) => void create(v)}>
          <Form.Item name="title" label="عنوان" rules={[{ required: true, message: 'عنوان را وارد کنید' }]}>
            <Input placeholder="جلسهٔ هفتگی پیشرفت" />
          </Form.Item>
          <Form.Item name="location" label="مکان">
            <Input placeholder="دفتر فنی" />
          </Form.Item>
          <Form.Item name="attendees" label="حاضران">
            <Input placeholder="سرپرست، مدیر پروژه، ..." />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default MeetingsPage
