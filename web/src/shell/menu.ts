// The project's side menu, what the offline notice calls each page, and the palette's search.
import {
  AuditOutlined,
  BuildOutlined,
  DashboardOutlined,
  InboxOutlined,
  SafetyOutlined,
  SettingOutlined,
} from '@ant-design/icons'
import type { ComponentType } from 'react'

/** Every permission key the client checks; the server may send others, which change nothing here. */
export const PERMISSION_KEYS = [
  'dashboard.read',
  'daily_report.read',
  'photo.read',
  'warehouse.read',
  'finance.read',
  'finance.write',
  'finance.manage',
  'equipment.read',
  'schedule.read',
  'schedule.manage',
  'contractor.read',
  'contractor.write',
  'contract.approve',
  'task.read',
  'task.write',
  'quotation.read',
  'estimate.read',
  'hse.read',
  'hse.write',
  'qc.read',
  'checklist.read',
  'meeting.read',
  'approval.read',
  'form.read',
  'document.read',
  'letter.read',
  'letter.write',
  'letter.archive',
  'ticket.read',
  'ticket.write',
  'ticket.manage',
  'member.read',
  'member.manage',
  'performance.read',
  'performance.manage',
  'project.manage',
] as const

export type PermissionKey = (typeof PERMISSION_KEYS)[number]

export interface NavItem {
  /** Relative to /p/<project id>; empty for the dashboard. */
  path: string
  label: string
  /** null: shown to everyone who holds at least one key. */
  perm: PermissionKey | null
}

export interface NavGroup {
  key: string
  label: string
  items: readonly NavItem[]
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    key: 'daily',
    label: 'کارِ روزانه',
    items: [
      { path: '', label: 'داشبورد', perm: 'dashboard.read' },
      { path: 'daily-reports', label: 'گزارش روزانه', perm: 'daily_report.read' },
      { path: 'photos', label: 'تصاویر', perm: 'photo.read' },
    ],
  },
  {
    key: 'stock',
    label: 'انبار و مالی',
    items: [
      { path: 'warehouse', label: 'انبار', perm: 'warehouse.read' },
      { path: 'finance', label: 'مالی و تنخواه', perm: 'finance.read' },
      { path: 'equipment', label: 'ماشین‌آلات', perm: 'equipment.read' },
    ],
  },
  {
    key: 'exec',
    label: 'اجرا',
    items: [
      { path: 'schedule', label: 'زمان‌بندی', perm: 'schedule.read' },
      { path: 'contracts', label: 'پیمانکاران', perm: 'contractor.read' },
      { path: 'tasks', label: 'تسک‌ها', perm: 'task.read' },
      { path: 'quotations', label: 'استعلام بها', perm: 'quotation.read' },
      { path: 'estimate', label: 'متره و برآورد', perm: 'estimate.read' },
      { path: 'estimate-analysis', label: 'تحلیل و طراحی', perm: 'estimate.read' },
    ],
  },
  {
    key: 'quality',
    label: 'کیفیت و ایمنی',
    items: [
      { path: 'hse', label: 'HSE', perm: 'hse.read' },
      { path: 'safety-score', label: 'امتیاز ایمنی', perm: 'hse.read' },
      { path: 'qc', label: 'کنترل کیفیت', perm: 'qc.read' },
      { path: 'checklists', label: 'چک‌لیست‌ها', perm: 'checklist.read' },
      { path: 'ppe', label: 'تجهیزات (PPE)', perm: 'hse.read' },
      { path: 'tbm', label: 'جلسات TBM', perm: 'hse.read' },
    ],
  },
  {
    key: 'office',
    label: 'اداری',
    items: [
      { path: 'meetings', label: 'جلسات', perm: 'meeting.read' },
      { path: 'approvals', label: 'گردش تأیید', perm: 'approval.read' },
      { path: 'forms', label: 'فرم‌ها', perm: 'form.read' },
      { path: 'documents', label: 'مدارک', perm: 'document.read' },
      { path: 'letters', label: 'نامه‌نگاری', perm: 'letter.read' },
      { path: 'tickets', label: 'تیکت‌ها', perm: 'ticket.read' },
      { path: 'performance', label: 'کارنامهٔ عملکرد', perm: null },
    ],
  },
  {
    key: 'settings',
    label: 'تنظیمات',
    items: [
      { path: 'team', label: 'تیم پروژه', perm: 'member.read' },
      { path: 'audit', label: 'سوابق فعالیت', perm: 'project.manage' },
    ],
  },
]

export const GROUP_ICONS: Readonly<Record<string, ComponentType>> = {
  daily: DashboardOutlined,
  stock: InboxOutlined,
  exec: BuildOutlined,
  quality: SafetyOutlined,
  office: AuditOutlined,
  settings: SettingOutlined,
}

/** Tabs of the daily-report page: no menu item of their own, they light up the daily report's. */
export const HIDDEN_SUBPAGES: readonly string[] = ['work-log', 'report-settings', 'attendance', 'today-photos']

/** Project sub-paths that work without the server. */
export const OFFLINE_PATHS: readonly string[] = [
  '/attendance',
  '/warehouse',
  '/finance',
  '/photos',
  '/hse',
  '/checklists',
  '/qc',
  '/ppe',
  '/tbm',
  '/equipment',
  '/work-log',
]

/** What the needs-internet notice calls a page, by its exact sub-path. */
export const PAGE_TITLES: Readonly<Record<string, string>> = {
  '': 'داشبورد',
  '/daily-reports': 'گزارش روزانه',
  '/work-log': 'خلاصه عملیات روزانه',
  '/report-settings': 'سربرگ و متن‌های گزارش',
  '/equipment': 'ماشین‌آلات',
  '/documents': 'مدارک',
  '/meetings': 'جلسات',
  '/approvals': 'گردش تأیید',
  '/forms': 'فرم‌ها',
  '/estimate': 'متره و برآورد',
  '/quotations': 'استعلام بها',
  '/tasks': 'تسک‌ها',
  '/contracts': 'پیمانکاران و قراردادها',
  '/tickets': 'تیکت‌ها',
  '/letters': 'نامه‌نگاری',
  '/performance': 'کارنامهٔ عملکرد',
  '/schedule': 'زمان‌بندی',
  '/qc': 'کنترل کیفیت',
  '/safety-score': 'امتیاز ایمنی',
  '/ppe': 'تجهیزات حفاظت فردی',
  '/tbm': 'جلسات TBM',
  '/team': 'تیم پروژه',
  '/audit': 'سوابق فعالیت',
}

export const UNNAMED_PAGE = 'این بخش'

/** The menu a role sees: nothing at all without keys, else the items it may open, empty groups left out. */
export function visibleGroups(keys: readonly string[]): NavGroup[] {
  if (keys.length === 0) return []
  const held = new Set(keys)
  const groups: NavGroup[] = []
  for (const group of NAV_GROUPS) {
    const items = group.items.filter((item) => item.perm === null || held.has(item.perm))
    if (items.length > 0) groups.push({ ...group, items })
  }
  return groups
}

/** The location path with the first "/p/<id>" taken out: "" for the dashboard, "/hse" for HSE. */
export function projectSubPath(pathname: string, projectId: string): string {
  const prefix = `/p/${projectId}`
  const at = pathname.indexOf(prefix)
  return at < 0 ? pathname : pathname.slice(0, at) + pathname.slice(at + prefix.length)
}

/** The menu item a path belongs to: its first segment under the project, tabs mapped to the daily report. */
export function activeMenuKey(pathname: string, projectId: string): string {
  let rest = projectSubPath(pathname, projectId)
  if (rest.startsWith('/')) rest = rest.slice(1)
  const slash = rest.indexOf('/')
  const segment = slash < 0 ? rest : rest.slice(0, slash)
  return HIDDEN_SUBPAGES.includes(segment) ? 'daily-reports' : segment
}

export function isOfflineCapable(subPath: string): boolean {
  return OFFLINE_PATHS.some((p) => subPath === p || subPath.startsWith(p + '/'))
}

export function pageTitle(subPath: string): string {
  return Object.prototype.hasOwnProperty.call(PAGE_TITLES, subPath) ? (PAGE_TITLES[subPath] as string) : UNNAMED_PAGE
}

/** The route of a menu item inside a project. */
export function itemRoute(projectId: string, path: string): string {
  return path === '' ? `/p/${projectId}` : `/p/${projectId}/${path}`
}

// ---------------------------------------------------------------- command palette

export interface PaletteEntry {
  key: string
  label: string
  /** The group label, or "پروژه". */
  hint: string
  to: string
  kind: 'module' | 'project'
}

export interface PaletteProject {
  id: string | number
  name: string
}

const PROJECT_HINT = 'پروژه'

export function paletteEntries(
  keys: readonly string[],
  projectId: string,
  projects: readonly PaletteProject[],
): PaletteEntry[] {
  const entries: PaletteEntry[] = []
  for (const group of visibleGroups(keys)) {
    for (const item of group.items) {
      entries.push({
        key: 'm:' + item.path,
        label: item.label,
        hint: group.label,
        to: itemRoute(projectId, item.path),
        kind: 'module',
      })
    }
  }
  for (const project of projects) {
    // ids may come as numbers while the route holds text
    const id = String(project.id)
    if (id === projectId) continue
    entries.push({ key: 'p:' + id, label: project.name, hint: PROJECT_HINT, to: '/p/' + id, kind: 'project' })
  }
  entries.push({ key: 'all-projects', label: 'همهٔ پروژه‌ها', hint: PROJECT_HINT, to: '/', kind: 'project' })
  return entries
}

/** Folds the spellings a Persian keyboard, an Arabic one or a pasted text may give of the same word. */
export function normalizeFa(text: string): string {
  return text
    .toLowerCase()
    .replace(/\u064A/g, '\u06CC')
    .replace(/\u0643/g, '\u06A9')
    .replace(/[\u06C0\u0629]/g, '\u0647')
    .replace(/[\u064B-\u065F\u0670]/g, '')
    .replace(/[\u200C\u200F\u200E]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
}

export function matchPalette(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const words = normalizeFa(query)
    .split(' ')
    .filter((w) => w !== '')
  if (words.length === 0) return [...entries]
  const first = words[0] as string
  const scored: { entry: PaletteEntry; score: number }[] = []
  for (const entry of entries) {
    const label = normalizeFa(entry.label).replace(/ /g, '')
    const hint = normalizeFa(entry.hint).replace(/ /g, '')
    if (!words.every((w) => label.includes(w) || hint.includes(w))) continue
    const score = label.startsWith(first) ? 0 : label.includes(first) ? 1 : 2
    scored.push({ entry, score })
  }
  // Array.prototype.sort is stable, so equal scores keep the menu's order
  return scored.sort((a, b) => a.score - b.score).map((s) => s.entry)
}
