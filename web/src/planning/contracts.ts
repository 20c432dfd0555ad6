// The contracts page's records, codes and the little it works out itself.
import { toPersianDigits } from '../data/jalali'

export interface Contractor {
  id: string
  name: string
  trade?: string | null
  phone?: string | null
  national_id?: string | null
  note?: string | null
  active: boolean
  contract_count?: number
}

export interface Contract {
  id: string
  contractor_id?: string
  contractor_name?: string
  title: string
  number?: string | null
  subject?: string | null
  kind?: string
  amount?: number | null
  start_date?: string | null
  end_date?: string | null
  retention_pct?: number | null
  advance_amount?: number | null
  advance_recovery_pct?: number | null
  status?: string
  certified_amount?: number | null
  progress_pct?: number | null
  statement_count?: number
  pending_statements?: number
}

export interface PaymentStatement {
  id: string
  no: number
  period_to?: string | null
  cumulative_amount: number
  other_deductions?: number
  deduction_note?: string | null
  note?: string | null
  status: string
  decision_note?: string | null
  gross_cumulative?: number
  this_gross?: number
  retention_cumulative?: number
  advance_recovered_cumulative?: number
  other_deductions_cumulative?: number
  net_cumulative?: number
  previous_net_cumulative?: number
  this_payable?: number
}

export const CONTRACT_KINDS: readonly { value: string, label: string }[] = [
  { value: 'lump_sum', label: 'مقطوع' },
  { value: 'unit_price', label: 'فهرست‌بها' },
  { value: 'cost_plus', label: 'دستمزدی' },
]

export const CONTRACT_STATUS: Readonly<Record<string, { label: string, color: string }>> = {
  draft: { label: 'پیش‌نویس', color: 'default' },
  active: { label: 'جاری', color: 'green' },
  suspended: { label: 'متوقف', color: 'orange' },
  closed: { label: 'خاتمه‌یافته', color: 'default' },
}

export const STATEMENT_STATUS: Readonly<Record<string, { label: string, color: string }>> = {
  draft: { label: 'پیش‌نویس', color: 'default' },
  submitted: { label: 'در انتظار تأیید', color: 'orange' },
  approved: { label: 'تأییدشده', color: 'green' },
  rejected: { label: 'ردشده', color: 'red' },
}

/** A status tag's label and colour; an unknown code shows as itself in a neutral tag. */
export function statusTag(table: Readonly<Record<string, { label: string, color: string }>>, code: string | undefined) {
  const known = code != null && Object.hasOwn(table, code) ? table[code] : undefined
  return known ?? { label: code ?? '—', color: 'default' }
}

/** Rials as this page shows them: grouped with "٬", Persian digits, no unit; "—" when missing. */
export function formatMoney(amount: number | null | undefined): string {
  if (amount == null || !Number.isFinite(amount)) return '—'
  return toPersianDigits(Math.round(amount).toLocaleString('en-US')).replace(/,/g, '\u066c')
}

/** The suggested number of a new statement: the last listed one plus one, 1 for none. */
export function suggestedNo(statements: readonly PaymentStatement[] | undefined): number {
  const last = statements && statements.length > 0 ? statements[statements.length - 1] : undefined
  return last && Number.isFinite(Number(last.no)) ? Number(last.no) + 1 : 1
}

/**
 * A dialog's body: fields that never held a value are left out, an emptied text is sent as
 * "", an emptied number as null, an emptied date left out.
 */
export function dialogBody(values: Record<string, unknown>, dates: readonly string[]): Record<string, unknown> {
  const body: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(values)) {
    if (value === undefined) continue
    if (dates.includes(key) && (value === null || value === '')) continue
    body[key] = value
  }
  return body
}
