import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import type { Member } from '../accounts/records'
import { composerStart, type ComposerMode } from './composer'
import { LetterComposer } from './LetterComposer'
import { letterTitle } from './LetterPane'
import type { Letter } from './records'

const SENT: Letter = {
  id: '5',
  no: 12,
  subject: 'درخواست مصالح',
  body: 'متن',
  status: 'sent',
  in_reply_to: null,
  created_by: '3',
  sender_name: 'مریم',
  to: [{ user_id: '4', name: 'علی' }],
  cc: [],
  sent_at: '2026-12-20T08:00:00Z',
  created_at: '2026-12-20T07:00:00Z',
  i_am_recipient: true,
  read: true,
  unread_recipients: 0,
}
const DRAFT: Letter = {
  ...SENT,
  id: '8',
  no: null,
  status: 'draft',
  subject: 'پیش‌نویس قرارداد',
  body: null,
  in_reply_to: '5',
  to: [{ user_id: '3', name: 'مریم' }],
  cc: [{ user_id: '6', name: '' }],
  sent_at: null,
}
const MEMBERS: Member[] = [
  { id: 'a', user_id: '3', display_name: 'مریم', phone: '', role_key: 'manager', status: 'active' },
  { id: 'b', user_id: '4', display_name: 'علی', phone: '', role_key: 'supervisor', status: 'active' },
]

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('composerStart', () => {
  const cases: { mode: ComposerMode, title: string, subject: string, to: string[], cc: string[], body: string, draftId: string | null, replyTo: string | null }[] = [
    { mode: { kind: 'new' }, title: 'نامهٔ جدید', subject: '', to: [], cc: [], body: '', draftId: null, replyTo: null },
    { mode: { kind: 'reply', to: SENT }, title: 'پاسخ به نامه', subject: 'پاسخ: درخواست مصالح', to: ['3'], cc: [], body: '', draftId: null, replyTo: '5' },
    { mode: { kind: 'reply', to: { ...SENT, created_by: '' } }, title: 'پاسخ به نامه', subject: 'پاسخ: درخواست مصالح', to: [], cc: [], body: '', draftId: null, replyTo: '5' },
    { mode: { kind: 'draft', letter: DRAFT }, title: 'ویرایش پیش‌نویس', subject: 'پیش‌نویس قرارداد', to: ['3'], cc: ['6'], body: '', draftId: '8', replyTo: '5' },
  ]
  it.each(cases)('$title', (c) => {
    const start = composerStart(c.mode)
    expect(start.title).toBe(c.title)
    expect(start.values).toEqual({ subject: c.subject, to: c.to, cc: c.cc, body: c.body })
    expect(start.draftId).toBe(c.draftId)
    expect(start.replyTo).toBe(c.replyTo)
  })
})

describe('letterTitle', () => {
  it('names the number of a sent letter and none for a draft', () => {
    expect(letterTitle(SENT)).toBe('نامهٔ شمارهٔ ۱۲ — درخواست مصالح')
    expect(letterTitle(DRAFT)).toBe('نامه — پیش‌نویس قرارداد')
    expect(letterTitle(undefined)).toBe('نامه')
  })
})

function open(mode: ComposerMode) {
  const onClose = vi.fn()
  const view = renderRoutes(
    '/p/7/letters',
    <Route path="/p/:projectId/letters" element={<LetterComposer projectId="7" mode={mode} members={MEMBERS} onClose={onClose} />} />,
  )
  return { ...view, onClose }
}

describe('LetterComposer', () => {
  it('after a failed send, a second press updates the draft the first one made', async () => {
    const create = vi.spyOn(api, 'createLetter').mockResolvedValue({ id: '9' })
    const update = vi.spyOn(api, 'updateLetter').mockResolvedValue({ id: '9' })
    const send = vi
      .spyOn(api, 'sendLetter')
      .mockRejectedValueOnce(answered(500))
      .mockResolvedValueOnce({ no: 3 })
    const { onClose } = open({ kind: 'new' })
    fireEvent.change(screen.getByLabelText('موضوع'), { target: { value: 'گزارش هفتگی' } })

    await act(async () => fireEvent.click(buttonNamed('ارسال')))
    await waitFor(() => expect(send).toHaveBeenCalledTimes(1))
    expect(await screen.findByText(/انجام نشد/)).toBeTruthy()
    expect(create).toHaveBeenCalledWith('7', { subject: 'گزارش هفتگی', body: '', to: [], cc: [], in_reply_to: null })
    expect(onClose).not.toHaveBeenCalled()

    await act(async () => fireEvent.click(buttonNamed('ارسال')))
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(create).toHaveBeenCalledTimes(1)
    expect(update).toHaveBeenCalledWith('7', '9', { subject: 'گزارش هفتگی', body: '', to: [], cc: [] })
    expect(send).toHaveBeenLastCalledWith('7', '9')
    expect(await screen.findByText('نامهٔ شمارهٔ ۳ ارسال شد')).toBeTruthy()
  })

  it('saves a draft as an update and a reply as a new letter that names the answered one', async () => {
    const create = vi.spyOn(api, 'createLetter').mockResolvedValue({ id: '11' })
    const update = vi.spyOn(api, 'updateLetter').mockResolvedValue({ id: '8' })
    const draft = open({ kind: 'draft', letter: DRAFT })
    expect(screen.getByText('ویرایش پیش‌نویس')).toBeTruthy()
    expect(buttonNamed('حذف')).toBeTruthy()
    await act(async () => fireEvent.click(buttonNamed('ذخیرهٔ پیش‌نویس')))
    await waitFor(() => expect(draft.onClose).toHaveBeenCalled())
    expect(update).toHaveBeenCalledWith('7', '8', { subject: 'پیش‌نویس قرارداد', body: '', to: ['3'], cc: ['6'] })
    expect(create).not.toHaveBeenCalled()
    cleanup()

    const reply = open({ kind: 'reply', to: SENT })
    expect(screen.getByText('پاسخ به نامهٔ شمارهٔ ۱۲ — درخواست مصالح')).toBeTruthy()
    expect(() => buttonNamed('حذف')).toThrow()
    await act(async () => fireEvent.click(buttonNamed('ذخیرهٔ پیش‌نویس')))
    await waitFor(() => expect(reply.onClose).toHaveBeenCalled())
    expect(create).toHaveBeenCalledWith('7', { subject: 'پاسخ: درخواست مصالح', body: '', to: ['3'], cc: [], in_reply_to: '5' })
  })

  it('sends nothing without a subject', async () => {
    const create = vi.spyOn(api, 'createLetter').mockResolvedValue({ id: '1' })
    open({ kind: 'new' })
    await act(async () => fireEvent.click(buttonNamed('ارسال')))
    expect(await screen.findByText('موضوع لازم است')).toBeTruthy()
    expect(create).not.toHaveBeenCalled()
  })
})
