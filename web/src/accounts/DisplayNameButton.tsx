// The user's name in the project list's header, with the dialog that sets it.
import { UserOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Input, Modal, Typography } from 'antd'
import { useEffect, useRef, useState } from 'react'
import { api, type Me } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'

// every list that shows the user's name
const NAME_QUERY_ROOTS = ['members', 'orgMembers', 'letters'] as const

export function DisplayNameButton() {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const me = useQuery({ queryKey: ['me'], queryFn: () => api.me() })
  const [open, setOpen] = useState(false)
  const [saving, setSaving] = useState(false)
  // null until the dialog first opens; then the typed text, kept between openings
  const [draft, setDraft] = useState<string | null>(null)
  const autoOpened = useRef(false)

  const name = me.data?.display_name ?? ''
  const nameless = me.data !== undefined && !name

  function openDialog(): void {
    autoOpened.current = true
    if (draft === null) setDraft(name)
    setOpen(true)
  }

  useEffect(() => {
    // once per visit of the page: the first time `me` arrives without a name
    if (!autoOpened.current && nameless) openDialog()
  }, [nameless])

  async function save(): Promise<void> {
    if (saving) return
    const trimmed = (draft ?? '').trim()
    setSaving(true)
    try {
      const answer = await api.updateMe<Me>({ display_name: trimmed === '' ? null : trimmed })
      for (const root of ['me', ...NAME_QUERY_ROOTS]) void queryClient.invalidateQueries({ queryKey: [root] })
      setOpen(false)
      const saved = answer?.display_name
      message.success(saved ? `نامِ شما «${saved}» ثبت شد` : 'نامِ شما برداشته شد')
    } catch (failure) {
      message.error(errText(failure, 'ثبتِ نام انجام نشد'))
    } finally {
      setSaving(false)
    }
  }

  const label = toPersianDigits(name || me.data?.phone || 'نام من')

  return (
    <>
      <Button icon={<UserOutlined />} onClick={openDialog}>
        {label}
      </Button>
      <Modal
        open={open}
        title={nameless ? 'نامتان را بنویسید' : 'نام من'}
        onCancel={() => setOpen(false)}
        footer={
          <Button type="primary" loading={saving} onClick={() => void save()}>
            ذخیره
          </Button>
        }
      >
        <Typography.Paragraph type="secondary">
          این نام را همکارانتان در نامه‌نگاری، فهرست اعضا، حاضرانِ امروز و کارنامهٔ عملکرد می‌بینند. اگر خالی بماند، شمارهٔ موبایلتان نشان داده می‌شود.
        </Typography.Paragraph>
        <label style={{ display: 'block', marginBottom: 6 }} htmlFor="qel-display-name">
          نام و نام خانوادگی
        </label>
        <Input
          id="qel-display-name"
          value={draft ?? ''}
          onChange={(e) => setDraft(e.target.value)}
          onPressEnter={() => void save()}
          allowClear
          autoFocus
          autoComplete="name"
          placeholder="مثلاً مریم احمدی"
        />
      </Modal>
    </>
  )
}
