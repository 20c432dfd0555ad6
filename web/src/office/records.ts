// The office pages' records as the server answers them, their fixed lists and the small
// rules the pages share.
import { toPersianDigits } from '../data/jalali'
import { personLabel, type Member } from '../accounts/records'

export interface VersionRef {
  id: string
  version_no: number
  file_name: string
}

export interface ProjectDocument {
  id: string
  title: string
  folder?: string | null
  tags?: string | null
  latest_version?: VersionRef | null
  versions?: DocumentVersion[]
}

export interface DocumentVersion {
  id: string
  version_no: number
  file_name?: string | null
  note?: string | null
  created_at: string
}

export interface LetterRecipient {
  user_id: string
  name?: string | null
  read_at?: string | null
}

export interface Letter {
  id: string
  no?: number | null
  subject: string
  body?: string | null
  status: 'draft' | 'sent'
  in_reply_to?: string | null
  created_by: string
  sender_name: string
  to: LetterRecipient[]
  cc: LetterRecipient[]
  sent_at?: string | null
  created_at: string
  i_am_recipient: boolean
  read: boolean
  unread_recipients: number
}

export interface ThreadLetter {
  id: string
  no?: number | null
  subject: string
  sender_name: string
  sent_at?: string | null
}

export type LetterBox = 'inbox' | 'sent' | 'drafts' | 'archive'

export const LETTER_BOXES: readonly { code: LetterBox, label: string, archiveOnly: boolean }[] = [
  { code: 'inbox', label: 'دریافتی', archiveOnly: false },
  { code: 'sent', label: 'ارسالی', archiveOnly: false },
  { code: 'drafts', label: 'پیش‌نویس', archiveOnly: false },
  { code: 'archive', label: 'دفترِ مکاتبات', archiveOnly: true },
]

export interface Ticket {
  id: string
  no: number
  subject: string
  body?: string | null
  kind: 'internal' | 'support' | string
  category?: string | null
  priority: string
  status: string
  created_by_name: string
  created_at: string
  assignee_user_id?: string | null
  assignee_name?: string | null
  comment_count: number
}

export interface TicketComment {
  id: string
  author_name: string
  body: string
  internal: boolean
  from_support: boolean
  created_at: string
}

export const TICKET_STATUSES: readonly { code: string, label: string, color?: string }[] = [
  { code: 'open', label: 'باز', color: 'blue' },
  { code: 'in_progress', label: 'در حال بررسی', color: 'orange' },
  { code: 'resolved', label: 'حل‌شده', color: 'green' },
  { code: 'closed', label: 'بسته' },
]

export const TICKET_PRIORITIES: readonly { code: string, label: string, color?: string }[] = [
  { code: 'urgent', label: 'فوری', color: 'red' },
  { code: 'high', label: 'زیاد', color: 'volcano' },
  { code: 'normal', label: 'معمولی' },
  { code: 'low', label: 'کم' },
]

export const TICKET_KINDS: readonly { code: 'internal' | 'support', label: string }[] = [
  { code: 'internal', label: 'مسئله در کارگاه' },
  { code: 'support', label: 'پشتیبانی نرم‌افزار' },
]

export type TicketFilterCode = 'open' | 'mine' | 'support' | 'all'

export const TICKET_FILTERS: readonly { code: TicketFilterCode, label: string }[] = [
  { code: 'open', label: 'باز' },
  { code: 'mine', label: 'مالِ من' },
  { code: 'support', label: 'پشتیبانی' },
  { code: 'all', label: 'همه' },
]

/** The query a list filter sends to `tickets`. */
export function ticketQuery(filter: TicketFilterCode): { status?: string, mine?: boolean, kind?: string } {
  switch (filter) {
    case 'open':
      return { status: 'open' }
    case 'mine':
      return { mine: true }
    case 'support':
      return { kind: 'support' }
    default:
      return {}
  }
}

export function statusOf(code: string): { label: string, color?: string } {
  return TICKET_STATUSES.find((s) => s.code === code) ?? { label: code }
}

export function priorityOf(code: string): { label: string, color?: string } {
  return TICKET_PRIORITIES.find((p) => p.code === code) ?? { label: code }
}

/** Choices of a member picker: the active members, labelled as the team page shows them. */
export function memberOptions(members: readonly Member[] | undefined): { value: string, label: string }[] {
  return (members ?? [])
    .filter((m) => m.status === 'active')
    .map((m) => ({ value: String(m.user_id), label: toPersianDigits(personLabel(m)) }))
}

export function hasPermission(permissions: unknown, key: string): boolean {
  return Array.isArray(permissions) && permissions.includes(key)
}

/** Tags typed as one text with commas, each trimmed; empty pieces dropped. */
export function splitTags(tags: string | null | undefined): string[] {
  return (tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '')
}
