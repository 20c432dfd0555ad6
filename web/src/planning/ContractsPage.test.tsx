import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { buttonNamed } from '../accounts/kitTesting'
import { renderRoutes } from '../accounts/testing'
import { ContractsPage } from './ContractsPage'
import type { Contract, Contractor, PaymentStatement } from './contracts'

const OFFICER: MyRole = { user_id: '1', role_title: 'دفتر فنی', permissions: ['contractor.read', 'contractor.write'] }
const APPROVER: MyRole = { user_id: '2', role_title: 'مدیر', permissions: ['contractor.read', 'contract.approve'] }

const CONTRACTORS: Contractor[] = [{ id: '3', name: 'بتن‌سازان', trade: 'اسکلت', active: true, contract_count: 1 }]
const ACTIVE: Contract = {
  id: '7',
  contractor_id: '3',
  contractor_name: 'بتن‌سازان',
  title: 'اجرای اسکلت',
  amount: 20_000_000,
  status: 'active',
  certified_amount: 3_000_000,
  progress_pct: 15,
  retention_pct: 10,
  statement_count: 3,
  pending_statements: 1,
}
const figures = { gross_cumulative: 0, this_payable: 0 }
const STATEMENTS: PaymentStatement[] = [
  { id: 's1', no: 1, cumulative_amount: 3_000_000, status: 'approved', ...figures, this_payable: 1_850_000 },
  { id: 's2', no: 2, cumulative_amount: 2_000_000, status: 'submitted', ...figures, this_payable: -900_000 },
  { id: 's5', no: 5, cumulative_amount: 6_000_000, status: 'draft', ...figures },
]

function open(role: MyRole, contract: Contract = ACTIVE) {
  const spies = {
    myRole: vi.spyOn(api, 'myRole').mockResolvedValue(role),
    contracts: vi.spyOn(api, 'contracts').mockResolvedValue([contract]),
    contractors: vi.spyOn(api, 'contractors').mockResolvedValue(CONTRACTORS),
    contract: vi.spyOn(api, 'contract').mockResolvedValue(contract),
    statements: vi.spyOn(api, 'statements').mockResolvedValue(STATEMENTS),
    decide: vi.spyOn(api, 'decideStatement').mockResolvedValue({}),
    create: vi.spyOn(api, 'createStatement').mockResolvedValue({}),
  }
  const mounted = renderRoutes('/p/5/contracts?contract=7', <Route path="/p/:projectId/contracts" element={<ContractsPage />} />)
  return { ...mounted, spies }
}

function statementRow(no: string): HTMLElement {
  const cell = Array.from(document.querySelectorAll('.ant-modal tbody td, .qel-ld-detail tbody td')).find(
    (td) => td.textContent === no,
  )
  return cell!.closest('tr') as HTMLElement
}

vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('ContractsPage', () => {
  it('an officer submits and deletes but never decides', async () => {
    open(OFFICER)
    await screen.findByText('-۹۰۰٬۰۰۰')
    expect(buttonNamed('ارسال برای تأیید', statementRow('۵'))).toBeTruthy()
    expect(() => buttonNamed('تأیید', statementRow('۲'))).toThrow()
    expect(() => buttonNamed('رد', statementRow('۲'))).toThrow()
    expect(buttonNamed('حذف', statementRow('۲'))).toBeTruthy()
    // an approved statement offers nothing
    expect(statementRow('۱').querySelectorAll('button:not(.ant-table-row-expand-icon)').length).toBe(0)
    expect(screen.queryByPlaceholderText('دلیل تأیید یا رد (برای رد کردن لازم است)')).toBeNull()
    // a negative payable in the danger colour
    expect((screen.getByText('-۹۰۰٬۰۰۰') as HTMLElement).style.color).not.toBe('')
  })

  it('suggests the next number after the last listed statement', async () => {
    const { spies } = open(OFFICER)
    fireEvent.click(await screen.findByText('صورت‌وضعیت جدید'))
    const no = (await screen.findByLabelText('شماره')) as HTMLInputElement
    expect(no.value).toBe('۶')
    fireEvent.click(buttonNamed('ثبت'))
    await waitFor(() => expect(spies.create).toHaveBeenCalled())
    expect(spies.create.mock.calls[0]![2]).toMatchObject({ no: 6, cumulative_amount: 0, other_deductions: 0 })
  })

  it('an approver decides with the shared note, which empties after a decision', async () => {
    const { spies } = open(APPROVER)
    const box = (await screen.findByPlaceholderText('دلیل تأیید یا رد (برای رد کردن لازم است)')) as HTMLTextAreaElement
    expect(() => buttonNamed('ارسال برای تأیید', statementRow('۵'))).toThrow()
    fireEvent.change(box, { target: { value: 'مطابق صورت‌جلسه' } })
    fireEvent.click(buttonNamed('تأیید', statementRow('۲')))
    await waitFor(() =>
      expect(spies.decide).toHaveBeenCalledWith('5', '7', 's2', { action: 'approve', note: 'مطابق صورت‌جلسه' }),
    )
    await waitFor(() => expect(box.value).toBe(''))
    fireEvent.click(buttonNamed('رد', statementRow('۲')))
    await waitFor(() => expect(spies.decide).toHaveBeenLastCalledWith('5', '7', 's2', { action: 'reject', note: '' }))
  })

  it('a draft contract shows its note instead of a new statement', async () => {
    open(OFFICER, { ...ACTIVE, status: 'draft' })
    expect(await screen.findByText('قرارداد پیش‌نویس صورت‌وضعیت نمی‌پذیرد — اول «جاری»اش کنید.')).toBeTruthy()
    expect(screen.queryByText('صورت‌وضعیت جدید')).toBeNull()
  })
})
