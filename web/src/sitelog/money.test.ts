import { describe, expect, it } from 'vitest'
import { formatToman, summarizeCashLocally, toRial, type CashTransaction } from './money'

describe('toRial', () => {
  it.each([
    [1_500_000, 15_000_000],
    [0.15, 2],
    [12.34, 123],
    [0, 0],
  ])('%s toman is %s rial', (toman, rial) => {
    expect(toRial(toman)).toBe(rial)
  })
})

describe('formatToman', () => {
  it.each([
    [15_000_005, '۱٬۵۰۰٬۰۰۱ تومان'],
    [2_000_000, '۲۰۰٬۰۰۰ تومان'],
    [-2_000_000, '\u200e−۲۰۰٬۰۰۰ تومان'],
    [4, '۰ تومان'],
  ])('%s rial', (rial, text) => {
    expect(formatToman(rial).replace(/[\u200e\u061c]/g, '')).toBe(text.replace(/\u200e/g, ''))
  })

  it('shows a dash without an amount', () => {
    expect(formatToman(undefined)).toBe('—')
    expect(formatToman(null)).toBe('—')
  })
})

describe('summarizeCashLocally', () => {
  const month = { from: '2026-11-22', to: '2026-12-22' }
  const accounts = [
    { id: 'cash', name: 'تنخواه نقدی', opening_balance: 1_000 },
    { id: 'card', name: 'کارت', opening_balance: null },
  ]
  const earlier: CashTransaction[] = [
    { id: 'e1', account_id: 'cash', kind: 'income', amount: 5_000, occurred_on: '2026-10-01' },
    { id: 'e2', account_id: 'cash', kind: 'expense', amount: 400, occurred_on: '2026-10-03' },
  ]
  const thisMonth: CashTransaction[] = [
    { id: 'm1', account_id: 'cash', kind: 'expense', amount: 300, occurred_on: '2026-11-25', category: 'مصالح' },
    { id: 'm2', account_id: 'cash', kind: 'wage', amount: 200, occurred_on: '2026-11-26' },
    { id: 'm3', account_id: 'card', kind: 'expense', amount: 900, occurred_on: '2026-12-01', category: 'سوخت' },
    { id: 'm4', account_id: 'card', kind: 'income', amount: 2_000, occurred_on: '2026-12-02', category: 'شارژ' },
    { id: 'm5', account_id: 'cash', kind: 'expense', amount: 7_000, occurred_on: '2026-12-03', voided: true },
    { id: 'm6', account_id: 'cash', kind: 'expense', occurred_on: '2026-12-04', category: 'مصالح' },
  ]

  it('counts the month and leaves voided records out of every figure', () => {
    const s = summarizeCashLocally(thisMonth, accounts, month, [...earlier, ...thisMonth])
    expect(s).toMatchObject({ from: month.from, to: month.to, income: 2_000, expense: 1_200, wage: 200 })
    expect(s.spent).toBe(1_400)
    expect(s.net).toBe(600)
    expect(s.transactions).toBe(5)
    // income stays out of the categories; an uncategorised cost is "other"
    expect(s.by_category).toEqual([
      { category: 'سوخت', amount: 900 },
      { category: 'مصالح', amount: 300 },
      { category: 'سایر', amount: 200 },
    ])
  })

  it('balances every record of the account the device holds, not the month alone', () => {
    const s = summarizeCashLocally(thisMonth, accounts, month, [...earlier, ...thisMonth])
    expect(s.accounts.map((a) => a.balance)).toEqual([1_000 + 5_000 - 400 - 300 - 200, 2_000 - 900])
    expect(s.total_balance).toBe(5_100 + 1_100)
  })
})
