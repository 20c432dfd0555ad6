// The letter dialog: a new letter, a reply or a draft; saves as a draft or sends.
import { useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Form, Input, Modal, Popconfirm, Select, Space } from 'antd'
import { useRef, useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import type { Member } from '../accounts/records'
import { composerStart, saveLetter, type ComposerMode, type ComposerValues } from './composer'
import { memberOptions } from './records'

export function invalidateLetters(queryClient: ReturnType<typeof useQueryClient>, projectId: string) {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: ['letters', projectId] }),
    queryClient.invalidateQueries({ queryKey: ['lettersUnread', projectId] }),
  ])
}

export function LetterComposer({ projectId, mode, members, onClose }: {
  projectId: string
  mode: ComposerMode
  members: readonly Member[] | undefined
  onClose: () => void
}) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [start] = useState(() => composerStart(mode))
  const [form] = Form.useForm<ComposerValues>()
  const [busy, setBusy] = useState<'save' | 'send' | 'delete' | null>(null)
  // The draft this composer works on: the one opened, or the one its first save made.
  const draftId = useRef<string | null>(start.draftId)
  const options = memberOptions(members)

  const save = async (v: ComposerValues) => {
    const id = await saveLetter(projectId, draftId.current, start.replyTo, v)
    draftId.current = id
    return id
  }

  const run = async (what: 'save' | 'send' | 'delete') => {
    let values: ComposerValues | undefined
    if (what !== 'delete') {
      try {
        values = await form.validateFields()
      } catch {
        return
      }
    }
    setBusy(what)
    try {
      if (what === 'delete') {
        await api.deleteLetter(projectId, draftId.current!)
        void message.success('پیش‌نویس حذف شد')
      } else if (what === 'save') {
        await save(values!)
        void message.success('پیش‌نویس ذخیره شد')
      } else {
        const id = await save(values!)
        const answer = await api.sendLetter<{ no: number }>(projectId, id)
        void message.success('نامهٔ شمارهٔ ' + toPersianDigits(answer.no) + ' ارسال شد')
      }
      await invalidateLetters(queryClient, projectId)
      onClose()
    } catch (failure) {
      void message.error(errText(failure, 'انجام نشد'))
      // a draft made before the failure shows in its box
      void invalidateLetters(queryClient, projectId)
    } finally {
      setBusy(null)
    }
  }

  const footer = (
    <Space style={{ width: '100%' }}>
      {start.draftId && (
        <Popconfirm title="پیش‌نویس حذف شود؟" okText="حذف" cancelText="انصراف" okButtonProps={{ danger: true }} onConfirm={() => void run('delete')}>
          <Button danger loading={busy === 'delete'}>
            حذف
          </Button>
        </Popconfirm>
      )}
      <span style={{ flex: 1 }} />
      <Button onClick={onClose}>انصراف</Button>
      <Button loading={busy === 'save'} disabled={busy !== null && busy !== 'save'} onClick={() => void run('save')}>
        ذخیرهٔ پیش‌نویس
      </Button>
      <Button type="primary" loading={busy === 'send'} disabled={busy !== null && busy !== 'send'} onClick={() => void run('send')}>
        ارسال
      </Button>
    </Space>
  )

  return (
    <Modal open title={start.title} onCancel={onClose} footer={footer} width={640}>
      {mode.kind === 'reply' && (
        <Alert
          type="info"
          style={{ marginBottom: 8 }}
          message={'پاسخ به نامهٔ شمارهٔ ' + toPersianDigits(mode.to.no ?? '') + ' — ' + mode.to.subject}
        />
      )}
      <Alert type="warning" style={{ marginBottom: 12 }} message="نامه پس از ارسال قابل ویرایش یا حذف نیست و شمارهٔ ثبت می‌گیرد." />
      <Form form={form} layout="vertical" initialValues={start.values}>
        <Form.Item name="subject" label="موضوع" rules={[{ required: true, whitespace: true, message: 'موضوع لازم است' }]}>
          <Input />
        </Form.Item>
        <Form.Item name="to" label="گیرنده">
          <Select mode="multiple" allowClear placeholder="یک یا چند نفر" options={options} optionFilterProp="label" />
        </Form.Item>
        <Form.Item name="cc" label="رونوشت">
          <Select mode="multiple" allowClear options={options} optionFilterProp="label" />
        </Form.Item>
        <Form.Item name="body" label="متن نامه">
          <Input.TextArea rows={7} />
        </Form.Item>
      </Form>
    </Modal>
  )
}
