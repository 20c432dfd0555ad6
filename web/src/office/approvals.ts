// Approval chains and requests as the server answers them, and the small rules of their page.
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'

/** The roles a step may name, in the order the chain dialog offers them. */
export const APPROVAL_STEP_ROLES: readonly { code: string, label: string }[] = [
  { code: 'supervisor', label: 'سرپرست کارگاه' },
  { code: 'pm', label: 'مدیر پروژه' },
  { code: 'project_control', label: 'کنترل پروژه' },
  { code: 'office_engineer', label: 'مهندس دفتر فنی' },
  { code: 'assistant', label: 'کمک‌سرپرست' },
  { code: 'warehouse', label: 'انباردار' },
  { code: 'hse', label: 'افسر HSE' },
  { code: 'qc', label: 'کنترل کیفیت' },
]

export type ApprovalStatus = 'pending' | 'approved' | 'rejected'

export const APPROVAL_STATUSES: Readonly<Record<ApprovalStatus, { label: string, color: string }>> = {
  pending: { label: 'در انتظار', color: 'orange' },
  approved: { label: 'تأییدشده', color: 'green' },
  rejected: { label: 'ردشده', color: 'red' },
}

/** The status's tag; none for a code the page does not know. */
export function approvalStatusOf(code: string): { label: string, color: string } | undefined {
  return Object.prototype.hasOwnProperty.call(APPROVAL_STATUSES, code) ? APPROVAL_STATUSES[code as ApprovalStatus] : undefined
}

export interface ApprovalChain {
  id: string
  name: string
  steps?: string[]
  steps_fa: string[]
}

export interface ApprovalAction {
  step: number
  action: string
  comment?: string | null
  at?: string | null
}

export interface ApprovalRequest {
  id: string
  title: string
  chain_id?: string
  chain_name?: string | null
  status: string
  current_step: number
  awaiting_role_fa?: string | null
  steps?: string[]
  steps_fa?: string[]
  actions?: ApprovalAction[]
}

/** A chain's choice in the request dialog: its name, then its steps in brackets. */
export function chainOptionLabel(chain: ApprovalChain): string {
  return chain.name + ' (' + chain.steps_fa.join(' ← ') + ')'
}

/** The step bar's current step and state: every step finished once approved, the error state once rejected. */
export function stepBar(request: Pick<ApprovalRequest, 'status' | 'current_step' | 'steps_fa'>): {
  current: number
  status: 'error' | 'process' | 'finish'
} {
  const count = request.steps_fa?.length ?? 0
  if (request.status === 'approved') return { current: count, status: 'finish' }
  if (request.status === 'rejected') return { current: request.current_step, status: 'error' }
  return { current: request.current_step, status: 'process' }
}

/** One line of the history. */
export function historyLine(a: ApprovalAction): string {
  let line = 'گام ' + toPersianDigits(a.step + 1) + ': ' + (a.action === 'approve' ? '✅ تأیید' : '❌ رد')
  if (a.comment) line += ' — ' + a.comment
  if (a.at) line += ' (' + formatDateTime(a.at) + ')'
  return line
}
