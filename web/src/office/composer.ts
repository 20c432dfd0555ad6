// What the letter composer starts with and how it saves: one draft per composer, so a send
// that failed after the save updates that draft when pressed again.
import { api } from '../data/api'
import type { Letter } from './records'

export type ComposerMode = { kind: 'new' } | { kind: 'reply', to: Letter } | { kind: 'draft', letter: Letter }

export interface ComposerValues {
  subject: string
  to: string[]
  cc: string[]
  body: string
}

export interface ComposerStart {
  title: string
  values: ComposerValues
  /** The draft being edited, if any. */
  draftId: string | null
  /** The answered letter's id, sent when a new letter is created. */
  replyTo: string | null
}

export function composerStart(mode: ComposerMode): ComposerStart {
  if (mode.kind === 'draft') {
    const l = mode.letter
    return {
      title: 'ویرایش پیش‌نویس',
      values: {
        subject: l.subject,
        to: l.to.map((r) => r.user_id),
        cc: l.cc.map((r) => r.user_id),
        body: l.body ?? '',
      },
      draftId: l.id,
      replyTo: l.in_reply_to ?? null,
    }
  }
  if (mode.kind === 'reply') {
    const l = mode.to
    return {
      title: 'پاسخ به نامه',
      values: { subject: 'پاسخ: ' + l.subject, to: l.created_by ? [l.created_by] : [], cc: [], body: '' },
      draftId: null,
      replyTo: l.id,
    }
  }
  return { title: 'نامهٔ جدید', values: { subject: '', to: [], cc: [], body: '' }, draftId: null, replyTo: null }
}

/** Saves the composer's letter: the draft it works on is updated, else a new one is made. The saved id. */
export async function saveLetter(projectId: string, draftId: string | null, replyTo: string | null, v: ComposerValues): Promise<string> {
  const fields = { subject: v.subject, body: v.body ?? '', to: v.to ?? [], cc: v.cc ?? [] }
  if (draftId) {
    const answer = await api.updateLetter<{ id: string }>(projectId, draftId, fields)
    return String(answer?.id ?? draftId)
  }
  const answer = await api.createLetter<{ id: string }>(projectId, { ...fields, in_reply_to: replyTo })
  return String(answer.id)
}
