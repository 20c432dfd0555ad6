// A task's record as the server answers it, and the due chip's rule.
import { toPersianDigits } from '../data/jalali'
import { formatDate } from '../shell/helpers'

export interface Task {
  id: string
  title: string
  description?: string | null
  assignee_user_id?: string | null
  assignee?: string | null
  assignee_name?: string | null
  due_date?: string | null
  priority: 'high' | 'normal' | 'low'
  status: 'open' | 'done'
  source: 'task' | 'meeting'
  created_at?: string
  done_at?: string | null
}

export type TaskFilterKey = 'open' | 'me' | 'done' | 'all'

export const TASK_FILTERS: readonly { key: TaskFilterKey, label: string, query: { status?: string, assignee?: string } }[] = [
  { key: 'open', label: 'باز', query: { status: 'open' } },
  { key: 'me', label: 'تسک‌های من', query: { assignee: 'me' } },
  { key: 'done', label: 'انجام‌شده', query: { status: 'done' } },
  { key: 'all', label: 'همه', query: {} },
]

export const TASK_PRIORITIES: readonly { code: Task['priority'], label: string, tag?: string }[] = [
  { code: 'high', label: 'زیاد', tag: 'red' },
  { code: 'normal', label: 'معمولی' },
  { code: 'low', label: 'کم', tag: 'default' },
]

/** The due day at local midnight minus today's, in whole days (a daylight-saving hour rounds away). */
export function daysUntil(dueDate: string, now: Date = new Date()): number {
  const [y = 0, m = 1, d = 1] = dueDate.split('-').map(Number)
  const due = new Date(y, m - 1, d).getTime()
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime()
  return Math.round((due - today) / 86_400_000)
}

/** What the due chip shows: its text and tag colour (none: muted text); null without a deadline. */
export function dueChip(task: Pick<Task, 'due_date' | 'status'>, now: Date = new Date()): { text: string, color?: string } | null {
  if (!task.due_date) return null
  const day = formatDate(task.due_date)
  if (task.status === 'done') return { text: day }
  const days = daysUntil(task.due_date, now)
  if (days < 0) return { text: day + ' · ' + toPersianDigits(-days) + ' روز گذشته', color: 'red' }
  if (days === 0) return { text: day + ' · امروز', color: 'orange' }
  if (days <= 3) return { text: day + ' · ' + toPersianDigits(days) + ' روز مانده', color: 'gold' }
  return { text: day }
}

/** The name shown for the responsible person. */
export function responsibleName(t: Pick<Task, 'assignee_name' | 'assignee'>): string | null {
  return t.assignee_name || t.assignee || null
}
