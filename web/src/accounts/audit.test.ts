import { describe, expect, it } from 'vitest'
import { AUDIT_ACTION_LABELS, AUDIT_ENTITY_LABELS } from './audit'

// What our server writes to the activity log today. A new recorder call adds its code
// here and its label beside it in audit.ts.
const SERVER_ACTIONS = [
  'project.create', 'project.update',
  'org.onboarding', 'org.package', 'org.member',
  'invitation.create', 'invitation.resend', 'invitation.revoke', 'invitation.accept',
  'member.add', 'member.update', 'role.permissions',
  'daily_report.compile', 'daily_report.update', 'daily_report.approve',
  'attendance.create', 'work_log.create',
  'photo.update', 'photo.delete',
  'photo_album.create', 'photo_album.update', 'photo_album.delete', 'photo_album.add', 'photo_album.remove',
  'sync.overwrite',
  'document.create', 'document.add_version', 'letter.send', 'ticket.create', 'ticket.status',
  'schedule.import', 'schedule.settings', 'schedule_task.create', 'schedule_task.progress', 'schedule_task.delete',
  'contractor.create', 'contractor.update', 'contractor.delete', 'contract.create', 'contract.update',
  'statement.create', 'statement.submit', 'statement.approve', 'statement.reject', 'statement.delete',
  'ncr.update', 'hse_event.create', 'hse_event.update', 'safety_event.create', 'safety_config.update',
  'checklist_template.create', 'checklist_run.create', 'ppe_issue.create', 'ppe_issue.update', 'tbm_log.create',
]

// Entity types: the recorders' own, and every synced entity (a sync overwrite names its entity).
const SERVER_ENTITIES = [
  'project', 'organisation', 'org_member', 'invitation', 'member', 'role', 'daily_report', 'photo_album',
  'attendance', 'material_movement', 'inventory_item', 'photo', 'cash_transaction', 'hse_event',
  'checklist_run', 'equipment_log', 'ppe_issue', 'tbm_log', 'ncr', 'equipment', 'checklist_template',
  'work_log', 'consignment', 'stock_count',
  'document', 'letter', 'ticket', 'schedule', 'schedule_task', 'contractor', 'contract', 'payment_statement',
  'safety_event', 'safety_config',
]

const PERSIAN = /[\u0600-\u06FF]/

describe('activity-log labels', () => {
  it.each(SERVER_ACTIONS)('action %s has a Persian label', (code) => {
    expect(AUDIT_ACTION_LABELS[code]?.label).toMatch(PERSIAN)
  })

  it.each(SERVER_ENTITIES)('entity type %s has a Persian label', (type) => {
    expect(AUDIT_ENTITY_LABELS[type]).toMatch(PERSIAN)
  })
})
