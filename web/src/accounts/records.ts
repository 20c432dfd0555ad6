// The records of the organisation and of a project's team, and how their codes are shown.
import { toPersianDigits } from '../data/jalali'

export type OrgRole = 'owner' | 'admin' | 'member'

/** The user's organisation (answer of `myOrg`). */
export interface Organisation {
  name: string
  /** The viewer's role in the organisation. */
  my_org_role: OrgRole | string
  my_user_id: string
  owner_user_id: string
  /** Keys of the optional modules switched on. */
  modules: string[]
}

/** One module of the catalogue (`moduleCatalog` answers them under `modules`). */
export interface ModuleInfo {
  key: string
  title: string
  /** In every package; cannot be switched off. */
  always_on: boolean
  permission_count: number
}

/** One member of the organisation (a row of `orgMembers`). */
export interface OrgMember {
  /** The membership's id, the path id of `updateOrgMember`. */
  id: string
  user_id: string
  display_name?: string | null
  phone?: string | null
  org_role: OrgRole | string
  professional_role_key?: string | null
  status: 'active' | 'suspended' | string
}

/** A choice of the professional roles list (`professionalRoles` answers them under `roles`). */
export interface ProfessionalRole {
  key: string
  title: string
}

/** One member of a project (a row of `listMembers`). */
export interface Member {
  /** The membership's id, the path id of `updateMember`. */
  id: string
  /** Compared with `MyRole.user_id` to find the viewer's own row. */
  user_id: string
  display_name?: string | null
  phone?: string | null
  role_key: string
  status: 'active' | 'inactive' | string
}

/** A project role (a row of `listRoles`). */
export interface Role {
  key: string
  title: string
  /** The project has its own copy of the role's permissions. */
  is_custom: boolean
  /** Many of the role's permissions lie outside the organisation's module package. */
  weak_in_package?: boolean
  effective_count?: number
  masked_count?: number
}

/** A role's permissions (answer of `roleDetail`). */
export interface RoleDetail {
  title: string
  is_custom: boolean
  permissions: string[]
  /** Keys the module package switches off; missing means none. */
  masked_by_package?: string[]
}

export interface PermissionEntry {
  key: string
  title: string
}

export interface PermissionGroup {
  module: string
  module_title: string
  always_on: boolean
  permissions: PermissionEntry[]
}

/** Every permission key by module (answer of `permissionCatalog`). */
export interface PermissionCatalog {
  groups: PermissionGroup[]
}

/** A project invitation (a row of `listInvitations`). */
export interface Invitation {
  id: string
  phone: string
  role_key: string
  role_title?: string | null
  /** What the recipient types on the invitation page. */
  code: string
  expires_at?: string | null
  status: string
}

/** Answer of `invite`. */
export interface InviteAnswer {
  sms_sent: boolean
  code: string
}

/** A list answer that is not a list (a failed or odd answer) counts as empty. */
export function listOf<T>(data: unknown): T[] {
  return Array.isArray(data) ? (data as T[]) : []
}

/** Length in characters, so an emoji counts once. */
export function charCount(text: string): number {
  return Array.from(text).length
}

/** Ids travel as text, but a number must still match its text. */
export function sameId(a: unknown, b: unknown): boolean {
  if (a === null || a === undefined || b === null || b === undefined) return false
  const x = String(a)
  return x !== '' && x === String(b)
}

/** A person: the name, else the mobile number, else "#" and the user id. */
export function personLabel(p: { display_name?: string | null, phone?: string | null, user_id: string }): string {
  if (p.display_name) return p.display_name
  if (p.phone) return toPersianDigits(p.phone)
  return '#' + toPersianDigits(String(p.user_id))
}

export const ORG_ROLE_LABELS: Readonly<Record<OrgRole, { label: string, color: string | undefined }>> = {
  owner: { label: 'مالک (مدیر سیستم)', color: 'gold' },
  admin: { label: 'مدیر سیستم', color: 'blue' },
  member: { label: 'عضو', color: undefined },
}

/** Label and tag colour of an organisation role; an unknown code is shown as it is. */
export function orgRoleTag(code: string): { label: string, color: string | undefined } {
  return Object.hasOwn(ORG_ROLE_LABELS, code) ? ORG_ROLE_LABELS[code as OrgRole] : { label: code, color: undefined }
}

/** The title of the role with that key, else the key itself. */
export function roleTitle(roles: readonly Pick<Role, 'key' | 'title'>[], key: string): string {
  return roles.find((r) => r.key === key)?.title ?? key
}
