// Money as every API field and record holds it: whole rials. Petty cash is typed and shown in toman.

/** A whole number of rials. */
export type RialAmount = number

/** A typed toman amount in rials (one toman is ten rials), rounded to a whole rial. */
export function toRial(toman: number): RialAmount {
  return Math.round(toman * 10)
}

const TOMAN_FORMAT = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 0 })

/** "۱٬۵۰۰٬۰۰۱ تومان" for 15,000,005 rials; "—" without an amount. */
export function formatToman(rial: RialAmount | null | undefined): string {
  if (rial === null || rial === undefined || !Number.isFinite(rial)) return '—'
  return TOMAN_FORMAT.format(Math.round(rial / 10)) + ' تومان'
}

export type CashKind = 'income' | 'expense' | 'wage'

export interface CashKindInfo {
  code: CashKind
  label: string
  color: string
  sign: string
}

export const CASH_KINDS: readonly CashKindInfo[] = [
  { code: 'income', label: 'دریافتی (شارژ تنخواه)', color: 'green', sign: '+' },
  { code: 'expense', label: 'هزینه', color: 'red', sign: '\u2212' },
  { code: 'wage', label: 'دستمزد', color: 'orange', sign: '\u2212' },
]

export interface CashAccount {
  id: string
  name: string
  holder?: string | null
  bank_label?: string | null
  opening_balance?: RialAmount | null
  balance?: RialAmount | null
}

export interface CashTransaction {
  id: string
  account_id: string
  kind: string
  amount?: RialAmount | null
  occurred_on?: string | null
  description?: string | null
  category?: string | null
  party?: string | null
  receipt_media_key?: string | null
  voided?: boolean
}

export interface CashSummary {
  from: string
  to: string
  income: RialAmount
  expense: RialAmount
  wage: RialAmount
  spent: RialAmount
  net: RialAmount
  by_category: { category: string; amount: RialAmount }[]
  accounts: CashAccount[]
  total_balance: RialAmount
  transactions: number
}

export const OTHER_CATEGORY = 'سایر'

/**
 * The month's summary from the device's records. The month figures count `monthTransactions`;
 * an account's balance counts every record of the account the device holds (`allTransactions`),
 * since a balance carries every earlier month.
 */
export function summarizeCashLocally(
  monthTransactions: readonly CashTransaction[],
  accounts: readonly CashAccount[],
  month: { from: string; to: string },
  allTransactions: readonly CashTransaction[] = monthTransactions,
): CashSummary {
  const live = monthTransactions.filter((t) => !t.voided)
  const sums = { income: 0, expense: 0, wage: 0 }
  const categories = new Map<string, number>()
  for (const t of live) {
    const amount = t.amount ?? 0
    if (t.kind === 'income' || t.kind === 'expense' || t.kind === 'wage') sums[t.kind] += amount
    if (t.kind === 'income') continue
    const category = t.category ? t.category : OTHER_CATEGORY
    categories.set(category, (categories.get(category) ?? 0) + amount)
  }
  const spent = sums.expense + sums.wage
  const withBalance = accounts.map((a) => {
    let balance = a.opening_balance ?? 0
    for (const t of allTransactions) {
      if (t.voided || t.account_id !== a.id) continue
      balance += t.kind === 'income' ? (t.amount ?? 0) : -(t.amount ?? 0)
    }
    return { ...a, balance }
  })
  return {
    from: month.from,
    to: month.to,
    income: sums.income,
    expense: sums.expense,
    wage: sums.wage,
    spent,
    net: sums.income - spent,
    by_category: [...categories.entries()]
      .map(([category, amount]) => ({ category, amount }))
      .sort((a, b) => b.amount - a.amount),
    accounts: withBalance,
    total_balance: withBalance.reduce((sum, a) => sum + a.balance, 0),
    transactions: live.length,
  }
}

/** The device's transactions of [from, to); an undated one counts in every month. */
export function inMonth(t: CashTransaction, month: { from: string; to: string }): boolean {
  const day = t.occurred_on ?? ''
  return day === '' || (day >= month.from && day < month.to)
}
