// The new-ticket dialog; every opening starts afresh.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Form, Input, Modal, Segmented, Select } from 'antd'
import { useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import type { Member } from '../accounts/records'
import { memberOptions, TICKET_KINDS, TICKET_PRIORITIES } from './records'

interface Fields {
  subject: string
  body?: string
  category?: string
  priority: string
  assignee_user_id?: string
}

/** The body of createTicket: the filled fields and the kind; empty optional fields are left out. */
export function ticketBody(kind: 'internal' | 'support', f: Fields, mayAssign: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = { subject: f.subject, kind, priority: f.priority || 'normal' }
  if (f.body && f.body.trim() !== '') body.body = f.body
  if (f.category) body.category = f.category
  if (mayAssign && kind === 'internal' && f.assignee_user_id) body.assignee_user_id = f.assignee_user_id
  return body
}

export function NewTicketDialog({ projectId, manage, onClose }: { projectId: string, manage: boolean, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [kind, setKind] = useState<'internal' | 'support'>('internal')
  const [busy, setBusy] = useState(false)
  const [form] = Form.useForm<Fields>()
  const categories = useQuery({
    queryKey: ['ticketCategories'],
    queryFn: () => api.ticketCategories<{ categories: string[] }>(),
  })
  const members = useQuery({
    queryKey: ['members', projectId],
    queryFn: () => api.listMembers<Member[]>(projectId),
    enabled: manage,
  })

  const submit = async (f: Fields) => {
    setBusy(true)
    try {
      await api.createTicket(projectId, ticketBody(kind, f, manage))
      void message.success('تیکت ثبت شد')
      await queryClient.invalidateQueries({ queryKey: ['tickets', projectId] })
      onClose()
    } catch (failure) {
      void message.error(errText(failure, 'ثبت نشد'))
    } finally {
      setBusy(false)
    }
  }

  return (
    <Modal
      open
      title="تیکت جدید"
      okText="ثبت"
      cancelText="انصراف"
      confirmLoading={busy}
      onOk={() => form.submit()}
      onCancel={onClose}
    >
      <Segmented<'internal' | 'support'>
        block
        value={kind}
        onChange={setKind}
        options={TICKET_KINDS.map((k) => ({ value: k.code, label: k.label }))}
        style={{ marginBottom: 12 }}
      />
      {kind === 'support' && (
        <Alert
          type="info"
          style={{ marginBottom: 12 }}
          message="این پیام به سازندهٔ نرم‌افزار می‌رسد، نه به همکارانتان."
          description="همکارانِ پروژه این تیکت را نمی‌بینند."
        />
      )}
      <Form form={form} layout="vertical" initialValues={{ priority: 'normal' }} onFinish={(f) => void submit(f)}>
        <Form.Item name="subject" label="موضوع" rules={[{ required: true, whitespace: true, message: 'موضوع لازم است' }]}>
          <Input placeholder={kind === 'support' ? 'مثلاً: خروجی PDF فونت را می‌برد' : 'مثلاً: جرثقیل روغن‌ریزی دارد'} />
        </Form.Item>
        <Form.Item name="body" label="شرح">
          <Input.TextArea rows={3} />
        </Form.Item>
        <Form.Item name="category" label="دسته">
          <Select allowClear options={(categories.data?.categories ?? []).map((c) => ({ value: c, label: c }))} />
        </Form.Item>
        <Form.Item name="priority" label="اولویت">
          <Select options={TICKET_PRIORITIES.map((p) => ({ value: p.code, label: p.label }))} />
        </Form.Item>
        {manage && kind === 'internal' && (
          <Form.Item name="assignee_user_id" label="واگذاری به">
            <Select allowClear options={memberOptions(members.data)} optionFilterProp="label" />
          </Form.Item>
        )}
      </Form>
    </Modal>
  )
}
