import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { useSession } from '../data/session'
import { openMail } from '../shell/desktop'
import { copyText } from '../shell/helpers'
import {
  FEEDBACK_ADDRESSES,
  TRUNCATION_NOTE,
  apiServerHost,
  buildFeedbackReport,
  buildMailtoUrl,
  feedbackSubject,
  formatReportTime,
  platformLabel,
  projectIdOf,
  type FeedbackInfo,
} from './feedback'
import { FeedbackPage } from './FeedbackPage'
import './kitTesting'
import { renderRoutes } from './testing'

vi.mock('../shell/desktop', () => ({ openMail: vi.fn(async () => true) }))
vi.mock('../shell/helpers', async (original) => ({
  ...(await original<typeof import('../shell/helpers')>()),
  copyText: vi.fn(async () => true),
}))

const ADDRESS = 'support@example.com'
const SUBJECT = 'گزارش'

/** The body a link carries, decoded. */
function bodyOf(link: string): string | null {
  const at = link.indexOf('&body=')
  return at < 0 ? null : decodeURIComponent(link.slice(at + '&body='.length))
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })

describe('the mail link', () => {
  const head = 'mailto:support@example.com?subject=' + encodeURIComponent(SUBJECT) + '&body='

  it.each<[string, number, boolean]>([
    ['exactly 2000 characters is sent whole', 2000, true],
    ['2001 characters is cut', 2001, false],
  ])('a link of %s', (_, total, whole) => {
    const body = 'a'.repeat(total - head.length)
    const link = buildMailtoUrl(ADDRESS, SUBJECT, body)
    expect(link.length).toBeLessThanOrEqual(2000)
    if (whole) expect(link).toBe(head + body)
    else expect(bodyOf(link)!.endsWith(TRUNCATION_NOTE)).toBe(true)
  })

  it('a long Persian body is cut in 80 % steps; the first candidate that fits is the answer', () => {
    const body = 'سلام'.repeat(1500)
    const link = buildMailtoUrl(ADDRESS, SUBJECT, body)
    expect(link.length).toBeLessThanOrEqual(2000)
    const sent = bodyOf(link)!
    expect(sent.endsWith(TRUNCATION_NOTE)).toBe(true)
    const kept = sent.length - TRUNCATION_NOTE.length
    expect(body.startsWith(sent.slice(0, kept))).toBe(true)
    // 6000 → 4800 → 3840 → … : the kept part is one of the steps, and the step before it did not fit
    const steps: number[] = []
    for (let n = body.length; n > 0; ) steps.push((n = Math.floor(n * 0.8)))
    const at = steps.indexOf(kept)
    expect(at).toBeGreaterThan(0)
    const before = head + encodeURIComponent(body.slice(0, steps[at - 1]) + TRUNCATION_NOTE)
    expect(before.length).toBeGreaterThan(2000)
  })

  it('with no room even for the note, the link has no body', () => {
    // the subject alone takes 1955 of the 2000 characters
    const subject = 'ش'.repeat(320)
    const link = buildMailtoUrl(ADDRESS, subject, 'متن'.repeat(10))
    expect(link).toBe('mailto:support@example.com?subject=' + encodeURIComponent(subject))
  })

  it('keeps the address\'s "@" and encodes the rest', () => {
    const link = buildMailtoUrl('a+b@example.com', 'x&y=z?', 'خط ۱\nخط ۲')
    expect(link).toBe('mailto:a%2Bb@example.com?subject=x%26y%3Dz%3F&body=' + encodeURIComponent('خط ۱\nخط ۲'))
  })

  it.each<[string, string, string]>([
    // the first cut (800) falls between the two halves of the emoji: it is dropped
    ['dropped', 'a'.repeat(799) + '😀' + 'ب'.repeat(199), 'a'.repeat(799)],
    // the first cut falls right after it: it is kept
    ['kept', 'a'.repeat(798) + '😀' + 'ب'.repeat(200), 'a'.repeat(798) + '😀'],
  ])('an emoji at the cut is %s whole', (_, body, kept) => {
    const link = buildMailtoUrl(ADDRESS, SUBJECT, body)
    expect(bodyOf(link)).toBe(kept + TRUNCATION_NOTE)
  })
})

describe('the report', () => {
  const INFO: FeedbackInfo = {
    platform: 'وب (مرورگر)',
    version: '1.1.0',
    route: '/p/12/hse',
    projectId: '12',
    userName: ' مریم ',
    at: 'not a time',
    server: 'api.example.com',
    errors: '  شماره 09121234567 با Bearer abc.def+/= رد شد  ',
  }

  it('writes the kind, the text and the technical lines, then the masked errors', () => {
    expect(buildFeedbackReport('bug', '  دکمه کار نکرد ', INFO)).toBe(
      [
        'گزارش اشکال — سوروانل',
        '',
        '■ چه اتفاقی افتاد؟',
        'دکمه کار نکرد',
        '',
        '■ اطلاعات فنی',
        'پلتفرم: وب (مرورگر)',
        'نسخه: 1.1.0',
        'صفحه: /p/12/hse',
        'پروژه: ۱۲',
        'کاربر: مریم',
        'زمان: —',
        'سرور: api.example.com',
        '',
        '■ آخرین خطاهای ثبت‌شده',
        'شماره «شماره» با Bearer «حذف‌شده» رد شد',
      ].join('\n'),
    )
  })

  it('an idea with nothing known and no errors', () => {
    const report = buildFeedbackReport('idea', '   ', { platform: 'PWA نصب‌شده', version: '1.1.0', errors: ' \n ' })
    expect(report.split('\n')).toEqual([
      'پیشنهاد — سوروانل',
      '',
      '■ چه چیزی بهتر شود؟',
      '—',
      '',
      '■ اطلاعات فنی',
      'پلتفرم: PWA نصب‌شده',
      'نسخه: 1.1.0',
      'صفحه: —',
      'پروژه: —',
      'کاربر: —',
      'زمان: —',
      'سرور: —',
    ])
  })

  it.each<[boolean, boolean, string]>([
    [true, true, 'برنامهٔ ویندوز'],
    [false, true, 'PWA نصب‌شده'],
    [false, false, 'وب (مرورگر)'],
  ])('platform (host %s, installed %s) is %s, and so is the subject\'s end', (desktop, standalone, label) => {
    expect(platformLabel(desktop, standalone)).toBe(label)
    expect(feedbackSubject('bug', label)).toBe('[سوروانل] گزارش اشکال — ' + label)
    expect(feedbackSubject('idea', label)).toBe('[سوروانل] پیشنهاد — ' + label)
  })

  it.each<[string | undefined, string | undefined]>([
    ['/p/12/hse', '12'],
    ['/p/7', '7'],
    ['/x/p/3/p/4', '3'],
    ['/p/abc', undefined],
    ['/workspace', undefined],
    [undefined, undefined],
  ])('project of %s is %s', (route, id) => {
    expect(projectIdOf(route)).toBe(id)
  })

  it.each([
    ['https://api.example.com:8443/api/v1', 'api.example.com:8443'],
    ['/api/v1', '/api/v1'],
  ])('server of %s is %s', (base, host) => {
    expect(apiServerHost(base)).toBe(host)
  })

  it('time: the local Jalali day and hour in Persian digits; an invalid time is "—"', () => {
    const local = new Date(2026, 2, 5, 9, 7)
    expect(formatReportTime(local.toISOString())).toBe('۱۴۰۴/۱۲/۱۴ ۰۹:۰۷')
    expect(formatReportTime('2026-13-45T99:00:00')).toBe('—')
  })
})

describe('the feedback page', () => {
  function open(search = '', state?: unknown) {
    // the router takes a location object as well as a path
    const location = { pathname: '/feedback', search, state } as unknown as string
    return renderRoutes(location, <Route path="/feedback" element={<FeedbackPage />} />)
  }

  function report(): HTMLTextAreaElement {
    return screen.getByLabelText<HTMLTextAreaElement>('اطلاعاتی که همراهِ گزارش می‌رود')
  }

  beforeEach(() => {
    useSession.getState().clear()
    localStorage.clear()
    vi.mocked(openMail).mockReset().mockResolvedValue(true)
    vi.mocked(copyText).mockReset().mockResolvedValue(true)
  })

  afterEach(() => {
    cleanup()
    vi.restoreAllMocks()
  })

  it.each<[string, string, unknown, string, string]>([
    ['the navigation state', '?from=/devices', { from: '/p/31/team' }, 'صفحه: /p/31/team', 'پروژه: ۳۱'],
    ['the query parameter', '?from=%2Fp%2F8', undefined, 'صفحه: /p/8', 'پروژه: ۸'],
    ['nowhere', '', undefined, 'صفحه: —', 'پروژه: —'],
  ])('the route comes from %s', (_, search, state, routeLine, projectLine) => {
    open(search, state)
    const lines = report().value.split('\n')
    expect(lines).toContain(routeLine)
    expect(lines).toContain(projectLine)
    expect(lines).toContain('نسخه: 1.1.0')
    expect(lines).toContain('کاربر: —')
  })

  it('a signed-in user\'s name goes in the report', async () => {
    useSession.getState().setSession({ token: 't1' })
    vi.spyOn(api, 'me').mockResolvedValue({ display_name: 'سارا', phone: '09120000000', needs_onboarding: false })
    open()
    await waitFor(() => expect(report().value.split('\n')).toContain('کاربر: سارا'))
  })

  it('refuses to send an empty text with an unedited report', async () => {
    open()
    fireEvent.click(screen.getByText('ارسال با ایمیل'))
    expect(await screen.findByText('اول بنویسید چه اتفاقی افتاد')).toBeTruthy()
    expect(copyText).not.toHaveBeenCalled()
    expect(openMail).not.toHaveBeenCalled()
  })

  it('copies the report, then opens the support address with the subject and the report', async () => {
    open()
    fireEvent.change(screen.getByLabelText('چه کاری می‌کردید و چه دیدید؟'), { target: { value: 'دکمه کار نکرد' } })
    const text = report().value
    expect(text.split('\n')[3]).toBe('دکمه کار نکرد')
    fireEvent.click(screen.getByText('ارسال با ایمیل'))
    expect(
      await screen.findByText('برنامهٔ ایمیل باز شد. متنِ کامل هم کپی شد — اگر نامه ناقص بود، همان را بچسبانید.'),
    ).toBeTruthy()
    expect(copyText).toHaveBeenCalledWith(text)
    expect(openMail).toHaveBeenCalledWith(
      buildMailtoUrl(FEEDBACK_ADDRESSES[0], '[سوروانل] گزارش اشکال — وب (مرورگر)', text),
    )
  })

  it.each<[boolean, boolean, string]>([
    [true, false, 'برنامهٔ ایمیل باز شد.'],
    [false, true, 'برنامهٔ ایمیلی روی این دستگاه پیدا نشد. متنِ گزارش کپی شد؛ آن را به ' + FEEDBACK_ADDRESSES[1] + ' بفرستید.'],
    [false, false, 'نه برنامهٔ ایمیل باز شد و نه کپی انجام شد. متنِ کادرِ پایین را دستی انتخاب کنید و به ' + FEEDBACK_ADDRESSES[1] + ' بفرستید.'],
  ])('mail opened %s, copied %s, from the second address line', async (opened, copied, line) => {
    vi.mocked(openMail).mockResolvedValue(opened)
    vi.mocked(copyText).mockResolvedValue(copied)
    open()
    fireEvent.click(screen.getByRole('radio', { name: /پیشنهاد دارم/ }))
    fireEvent.change(screen.getByLabelText('چه چیزی کار شما را راحت‌تر می‌کند؟'), { target: { value: 'ایده' } })
    const links = screen.getAllByText('ارسال به این نشانی')
    fireEvent.click(links[1]!)
    expect(await screen.findByText(line)).toBeTruthy()
    expect(vi.mocked(openMail).mock.calls[0]![0]).toContain('mailto:' + FEEDBACK_ADDRESSES[1] + '?')
    expect(vi.mocked(openMail).mock.calls[0]![0]).toContain(encodeURIComponent('[سوروانل] پیشنهاد — '))
  })

  it('an edited report stays as edited, even emptied, and may be sent with an empty text', async () => {
    open()
    fireEvent.change(report(), { target: { value: 'متنِ خودم' } })
    fireEvent.change(screen.getByLabelText('چه کاری می‌کردید و چه دیدید؟'), { target: { value: 'تازه' } })
    fireEvent.click(screen.getByRole('radio', { name: /پیشنهاد دارم/ }))
    expect(report().value).toBe('متنِ خودم')
    fireEvent.change(screen.getByLabelText('چه چیزی کار شما را راحت‌تر می‌کند؟'), { target: { value: '' } })
    fireEvent.click(screen.getByText('ارسال با ایمیل'))
    await waitFor(() => expect(openMail).toHaveBeenCalled())
    expect(copyText).toHaveBeenCalledWith('متنِ خودم')

    fireEvent.change(report(), { target: { value: '' } })
    fireEvent.change(screen.getByLabelText('چه چیزی کار شما را راحت‌تر می‌کند؟'), { target: { value: 'باز' } })
    expect(report().value).toBe('')
  })

  it.each<[boolean, string]>([
    [true, 'متنِ گزارش کپی شد'],
    [false, 'کپی انجام نشد — متنِ کادرِ گزارش را دستی انتخاب کنید'],
  ])('copying only (copied %s) needs no text', async (copied, line) => {
    vi.mocked(copyText).mockResolvedValue(copied)
    open()
    fireEvent.click(screen.getByText('کپیِ متن گزارش'))
    expect(await screen.findByText(line)).toBeTruthy()
    expect(copyText).toHaveBeenCalledWith(report().value)
    expect(openMail).not.toHaveBeenCalled()
  })
})
