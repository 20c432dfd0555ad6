// The project's tasks: plain ones and the action items of meetings, a filter, the open
// task in ?id= and the task dialog.
import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Checkbox, Descriptions, Flex, Form, Input, List, Modal, Popconfirm, Segmented, Select, Tag, Typography } from 'antd'
import { useState, type ReactNode } from 'react'
import { useParams, useSearchParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { listOf, type Member } from '../accounts/records'
import { memberOptions, hasPermission } from '../office/records'
import { formatDateTime } from '../shell/helpers'
import { JalaliInput } from '../shell/JalaliInput'
import { cssColor } from '../shell/tokens'
import { DetailPane, ListDetail, listRowProps } from '../shell/ui'
import { dueChip, responsibleName, TASK_FILTERS, TASK_PRIORITIES, type Task, type TaskFilterKey } from './TasksDue'

interface TaskFields {
  title: string
  description?: string | null
  assignee_user_id?: string | null
  assignee?: string | null
  due_date?: string | null
  priority: Task['priority']
}

const orNull = (v: string | null | undefined) => (v == null || v.trim() === '' ? null : v)

/** The six fields the server takes, an empty one as null. */
export function taskBody(f: TaskFields): Record<string, unknown> {
  return {
    title: f.title,
    description: orNull(f.description),
    assignee_user_id: orNull(f.assignee_user_id),
    assignee: orNull(f.assignee),
    due_date: orNull(f.due_date),
    priority: f.priority || 'normal',
  }
}

function DueChip({ task }: { task: Task }) {
  const chip = dueChip(task)
  if (!chip) return null
  return chip.color ? <Tag color={chip.color}>{chip.text}</Tag> : <span style={{ color: cssColor.muted }}>{chip.text}</span>
}

function PriorityTag({ task, prefix = '' }: { task: Task, prefix?: string }) {
  const p = TASK_PRIORITIES.find((x) => x.code === task.priority)
  if (!p?.tag) return null
  return <Tag color={p.tag}>{prefix + p.label}</Tag>
}

function TaskDialog({ projectId, task, members, onClose }: { projectId: string, task: Task | null, members: Member[] | undefined, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<TaskFields>()
  const [busy, setBusy] = useState(false)
  const submit = async (f: TaskFields) => {
    setBusy(true)
    try {
      if (task) await api.updateTask(projectId, task.id, taskBody(f))
      else await api.createTask(projectId, taskBody(f))
      void message.success(task ? 'ذخیره شد' : 'تسک ساخته شد')
      await queryClient.invalidateQueries({ queryKey: ['tasks', projectId] })
      onClose()
    } catch (failure) {
      void message.error(errText(failure, 'ذخیره نشد'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal open title={task ? 'ویرایش تسک' : 'تسک جدید'} okText="ذخیره" cancelText="انصراف" onCancel={onClose} onOk={() => form.submit()} confirmLoading={busy} destroyOnHidden>
      <Form<TaskFields>
        form={form}
        layout="vertical"
        onFinish={submit}
        initialValues={task ? { ...task, assignee_user_id: task.assignee_user_id ?? undefined } : { priority: 'normal' }}
      >
        <Form.Item name="title" label="عنوان" rules={[{ required: true, whitespace: true, message: 'عنوان لازم است' }]}>
          <Input placeholder="مثلاً: تحویل میلگرد انبار" />
        </Form.Item>
        <Form.Item name="description" label="شرح">
          <Input.TextArea rows={2} />
        </Form.Item>
        <Form.Item name="assignee_user_id" label="مسئول (از اعضای پروژه)">
          <Select allowClear placeholder="یکی از همکاران" options={memberOptions(members)} />
        </Form.Item>
        <Form.Item name="assignee" label="یا نامِ مسئول (اگر کاربرِ سامانه نیست)">
          <Input placeholder="مثلاً: سرکارگر پیمانکار نما" />
        </Form.Item>
        <Form.Item name="due_date" label="مهلت">
          <JalaliInput showHint={false} />
        </Form.Item>
        <Form.Item name="priority" label="اولویت">
          <Select options={TASK_PRIORITIES.map((p) => ({ value: p.code, label: p.label }))} />
        </Form.Item>
      </Form>
    </Modal>
  )
}

export function TasksPage() {
  const { projectId = '' } = useParams()
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [params, setParams] = useSearchParams()
  const selected = params.get('id')
  const [filter, setFilter] = useState<TaskFilterKey>('open')
  const [dialog, setDialog] = useState<{ n: number, task: Task | null } | null>(null)

  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const canWrite = hasPermission(myRole.data?.permissions, 'task.write')
  const members = useQuery({
    queryKey: ['members', projectId],
    queryFn: () => api.listMembers<Member[]>(projectId),
    enabled: canWrite,
  })
  const query = TASK_FILTERS.find((f) => f.key === filter)?.query ?? {}
  const tasks = useQuery({ queryKey: ['tasks', projectId, filter], queryFn: () => api.tasks<Task[]>(projectId, query) })
  const rows = listOf<Task>(tasks.data)
  const current = rows.find((t) => t.id === selected) ?? null
  const select = (id: string | null) => setParams(id == null ? {} : { id })
  const reload = () => queryClient.invalidateQueries({ queryKey: ['tasks', projectId] })

  const toggle = async (t: Task) => {
    try {
      await api.setTaskStatus(projectId, t.id, t.status === 'done' ? 'open' : 'done')
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'وضعیت تغییر نکرد'))
    }
  }
  const remove = async (t: Task) => {
    try {
      await api.deleteTask(projectId, t.id)
      void message.success('حذف شد')
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'حذف نشد'))
    }
  }
  const edit = (t: Task | null) => setDialog((d) => ({ n: (d?.n ?? 0) + 1, task: t }))
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation()

  const list = (
    <List
      bordered
      loading={tasks.isLoading}
      dataSource={rows}
      locale={{ emptyText: 'تسکی نیست' }}
      renderItem={(t) => {
        const name = responsibleName(t)
        const done = t.status === 'done'
        const actions: ReactNode[] = []
        if (canWrite && t.source === 'task') {
          actions.push(
            <Button key="e" size="small" type="text" icon={<EditOutlined />} aria-label="ویرایش" onClick={(e) => { stop(e); edit(t) }} />,
            <span key="d" onClick={stop}>
              <Popconfirm title="این تسک حذف شود؟" okText="حذف" cancelText="انصراف" onConfirm={() => remove(t)}>
                <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label="حذف" />
              </Popconfirm>
            </span>,
          )
        }
        return (
          <List.Item {...listRowProps(t.id, selected)} onClick={() => select(t.id)} style={{ cursor: 'pointer' }} actions={actions}>
            <Flex gap={10} align="flex-start" style={{ minWidth: 0, flex: 1 }}>
              <span onClick={stop}>
                <Checkbox checked={done} title={done ? 'باز‌کردن' : 'انجام شد'} aria-label={done ? 'باز‌کردن' : 'انجام شد'} onChange={() => void toggle(t)} />
              </span>
              <div style={{ minWidth: 0, flex: 1 }}>
                <Flex gap={6} wrap align="center">
                  <span style={done ? { textDecoration: 'line-through', color: cssColor.muted } : undefined}>{t.title}</span>
                  <PriorityTag task={t} />
                  {t.source === 'meeting' && <Tag color="blue">مصوبهٔ جلسه</Tag>}
                </Flex>
                <Flex gap={10} wrap align="center" style={{ fontSize: 12, marginTop: 2 }}>
                  {name && <span>{'مسئول: ' + toPersianDigits(name)}</span>}
                  <DueChip task={t} />
                  {t.description && <span style={{ color: cssColor.muted }}>{t.description}</span>}
                </Flex>
              </div>
            </Flex>
          </List.Item>
        )
      }}
    />
  )

  const pane = selected ? (
    current ? (
      <DetailPane
        title={current.title}
        width={560}
        onClose={() => select(null)}
        footer={
          <Flex gap={8} justify="flex-end">
            {canWrite && current.source === 'task' && <Button onClick={() => edit(current)}>ویرایش</Button>}
            <Button type="primary" onClick={() => void toggle(current)}>{current.status === 'done' ? 'باز‌کردن' : 'انجام شد'}</Button>
          </Flex>
        }
      >
        <Flex gap={4} wrap style={{ marginBottom: 12 }}>
          {current.status === 'done' ? <Tag color="green">انجام‌شده</Tag> : <Tag color="blue">باز</Tag>}
          <PriorityTag task={current} prefix="اولویت " />
          {current.source === 'meeting' && <Tag color="blue">مصوبهٔ جلسه</Tag>}
        </Flex>
        <Descriptions bordered column={1} size="small" style={{ marginBottom: 12 }}>
          <Descriptions.Item label="مسئول">{toPersianDigits(responsibleName(current) ?? '—')}</Descriptions.Item>
          <Descriptions.Item label="مهلت">{current.due_date ? <DueChip task={current} /> : '—'}</Descriptions.Item>
          {current.created_at && <Descriptions.Item label="ثبت">{formatDateTime(current.created_at)}</Descriptions.Item>}
          {current.status === 'done' && current.done_at && <Descriptions.Item label="انجام">{formatDateTime(current.done_at)}</Descriptions.Item>}
        </Descriptions>
        {current.description ? (
          <Typography.Paragraph style={{ whiteSpace: 'pre-wrap' }}>{current.description}</Typography.Paragraph>
        ) : (
          <Typography.Text type="secondary">توضیحی ثبت نشده</Typography.Text>
        )}
      </DetailPane>
    ) : (
      <DetailPane title="تسک" width={560} onClose={() => select(null)}>
        <Typography.Text type="secondary">این تسک در فهرستِ فعلی نیست</Typography.Text>
      </DetailPane>
    )
  ) : null

  return (
    <Card
      title="تسک‌ها"
      extra={
        <Flex gap={8} wrap justify="flex-end">
          <Segmented<TaskFilterKey> value={filter} onChange={setFilter} options={TASK_FILTERS.map((f) => ({ value: f.key, label: f.label }))} />
          {canWrite && (
            <Button type="primary" icon={<PlusOutlined />} onClick={() => edit(null)}>
              تسک جدید
            </Button>
          )}
        </Flex>
      }
      styles={{ header: { flexWrap: 'wrap', gap: 8, paddingBlock: 8 } }}
    >
      <ListDetail list={list} ids={rows.map((t) => t.id)} selected={selected} onSelect={(id) => select(id == null ? null : String(id))} placeholder="یک تسک را انتخاب کنید" detail={pane} />
      {dialog && <TaskDialog key={dialog.n} projectId={projectId} task={dialog.task} members={members.data} onClose={() => setDialog(null)} />}
    </Card>
  )
}

export default TasksPage
