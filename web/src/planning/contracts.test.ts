import { describe, expect, it } from 'vitest'
import { dialogBody, formatMoney, statusTag, STATEMENT_STATUS, suggestedNo, type PaymentStatement } from './contracts'

const st = (no: number): PaymentStatement => ({ id: String(no), no, cumulative_amount: 0, status: 'draft' })

describe('contracts page helpers', () => {
  it('shows rials grouped with the Arabic separator in Persian digits', () => {
    expect(formatMoney(1234567)).toBe('۱٬۲۳۴٬۵۶۷')
    expect(formatMoney(999.6)).toBe('۱٬۰۰۰')
    expect(formatMoney(0)).toBe('۰')
    expect(formatMoney(-900000)).toBe('-۹۰۰٬۰۰۰')
    expect(formatMoney(null)).toBe('—')
    expect(formatMoney(undefined)).toBe('—')
  })

  it('suggests the last listed number plus one', () => {
    expect(suggestedNo([st(1), st(2), st(5)])).toBe(6)
    expect(suggestedNo([])).toBe(1)
    expect(suggestedNo(undefined)).toBe(1)
    // The list's order decides, not the largest number.
    expect(suggestedNo([st(3), st(2), st(1)])).toBe(2)
  })

  it('builds a dialog body as the page sends it', () => {
    expect(
      dialogBody({ title: 'نما', number: '', amount: null, kind: undefined, start_date: null, end_date: '2027-02-01' }, [
        'start_date',
        'end_date',
      ]),
    ).toEqual({ title: 'نما', number: '', amount: null, end_date: '2027-02-01' })
  })

  it('shows an unknown status as its code', () => {
    expect(statusTag(STATEMENT_STATUS, 'approved')).toEqual({ label: 'تأییدشده', color: 'green' })
    expect(statusTag(STATEMENT_STATUS, 'archived')).toEqual({ label: 'archived', color: 'default' })
  })
})
