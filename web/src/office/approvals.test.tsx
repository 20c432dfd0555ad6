import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { ApprovalRequestPane } from './ApprovalRequestPane'
import { ApprovalsPage } from './ApprovalsPage'
import { chainOptionLabel, historyLine, stepBar, type ApprovalRequest } from './approvals'

beforeAll(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const THREE = ['سرپرست کارگاه', 'مدیر پروژه', 'کنترل کیفیت']

describe('step bar', () => {
  it.each<[string, number, { current: number, status: string }]>([
    ['pending', 0, { current: 0, status: 'process' }],
    ['pending', 2, { current: 2, status: 'process' }],
    ['approved', 3, { current: 3, status: 'finish' }],
    ['approved', 1, { current: 3, status: 'finish' }],
    ['rejected', 1, { current: 1, status: 'error' }],
  ])('%s at step %i', (status, current_step, bar) => {
    expect(stepBar({ status, current_step, steps_fa: THREE })).toEqual(bar)
  })

  it('a request rejected at its second step shows the error there and no decision buttons', () => {
    const request: ApprovalRequest = {
      id: '1',
      title: 'نقشه',
      status: 'rejected',
      current_step: 1,
      steps_fa: THREE,
      actions: [
        { step: 0, action: 'approve' },
        { step: 1, action: 'reject', comment: 'ناقص' },
      ],
    }
    const { container } = render(<ApprovalRequestPane request={request} />)
    expect(container.querySelectorAll('.ant-steps-item-error')).toHaveLength(1)
    expect(container.querySelectorAll('.ant-steps-item')[1]!.className).toContain('ant-steps-item-error')
    expect(screen.getByText('ردشده')).toBeTruthy()
    expect(screen.queryByText('تأیید')).toBeNull()
    expect(screen.getAllByTestId('approval-history-line').map((e) => e.textContent)).toEqual([
      'گام ۱: ✅ تأیید',
      'گام ۲: ❌ رد — ناقص',
    ])
  })

  it('an approved request shows every step finished', () => {
    const { container } = render(
      <ApprovalRequestPane request={{ id: '1', title: 'نقشه', status: 'approved', current_step: 3, steps_fa: THREE }} />,
    )
    expect(container.querySelectorAll('.ant-steps-item-finish')).toHaveLength(3)
  })
})

describe('history line', () => {
  it.each([
    [{ step: 0, action: 'approve' }, 'گام ۱: ✅ تأیید'],
    [{ step: 2, action: 'reject', comment: 'ناقص است' }, 'گام ۳: ❌ رد — ناقص است'],
    [{ step: 1, action: 'other', comment: '' }, 'گام ۲: ❌ رد'],
  ])('%o', (action, line) => {
    expect(historyLine(action)).toBe(line)
  })

  it('ends with the time in brackets when there is one', () => {
    expect(historyLine({ step: 0, action: 'approve', at: '2026-12-20T08:00:00Z' })).toMatch(/^گام ۱: ✅ تأیید \(.+\)$/)
  })
})

describe('approvals page', () => {
  it('names a chain with its steps in order', () => {
    expect(chainOptionLabel({ id: '1', name: 'تأیید نقشه', steps_fa: ['مدیر پروژه', 'سرپرست کارگاه'] })).toBe(
      'تأیید نقشه (مدیر پروژه ← سرپرست کارگاه)',
    )
  })

  it('without a chain the request button waits behind the hint', async () => {
    vi.spyOn(api, 'listApprovalChains').mockResolvedValue([])
    vi.spyOn(api, 'listApprovals').mockResolvedValue([])
    renderRoutes('/p/7/approvals', <Route path="/p/:projectId/approvals" element={<ApprovalsPage />} />)
    expect(await screen.findByText(/ابتدا یک زنجیرهٔ تأیید بسازید/)).toBeTruthy()
    expect(screen.getByText('درخواست جدید').closest('button')!.disabled).toBe(true)
  })

  it('shows the server reason alone when a decision is refused', async () => {
    vi.spyOn(api, 'listApprovalChains').mockResolvedValue([{ id: '1', name: 'یک', steps_fa: ['سرپرست کارگاه'] }])
    vi.spyOn(api, 'listApprovals').mockResolvedValue([
      { id: '5', title: 'نقشهٔ فونداسیون', chain_name: 'یک', status: 'pending', current_step: 0, awaiting_role_fa: 'سرپرست کارگاه' },
    ])
    vi.spyOn(api, 'getApproval').mockResolvedValue({
      id: '5', title: 'نقشهٔ فونداسیون', status: 'pending', current_step: 0, steps_fa: ['سرپرست کارگاه'], actions: [],
    })
    const reason = 'درخواستی را که خودتان ثبت کرده‌اید نمی‌توانید تأیید یا رد کنید'
    const acted = vi.spyOn(api, 'actApproval').mockRejectedValue(
      Object.assign(new Error('403'), { isAxiosError: true, response: { status: 403, data: { detail: reason } } }),
    )
    renderRoutes('/p/7/approvals', <Route path="/p/:projectId/approvals" element={<ApprovalsPage />} />)
    await act(async () => fireEvent.click(await screen.findByText('نقشهٔ فونداسیون')))
    await act(async () => fireEvent.click(await screen.findByText('تأیید')))
    expect(acted).toHaveBeenCalledWith('7', '5', { action: 'approve', comment: undefined })
    await waitFor(() => expect(screen.getByText(reason)).toBeTruthy())
    expect(screen.queryByText(/خطا در اقدام/)).toBeNull()
  })
})
