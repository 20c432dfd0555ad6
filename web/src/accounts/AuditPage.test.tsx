import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { formatDateTime } from '../shell/helpers'
import { actionTag, describeChange, entityLabel, formatAuditValue, type AuditEntry } from './audit'
import { AuditPage, actorLabel } from './AuditPage'
import { choices, choose } from './kitTesting'
import { renderRoutes } from './testing'

function entry(n: number, more: Partial<AuditEntry> = {}): AuditEntry {
  return { id: String(n), at: '2026-03-05T08:30:00Z', actor_name: `کاربر ${n}`, action: 'ncr.open', entity_type: 'ncr', ...more }
}

function open(list: (action?: string) => Promise<unknown>) {
  const spy = vi.spyOn(api, 'listAudit').mockImplementation((_project: unknown, action?: string) => list(action) as never)
  renderRoutes('/p/5/audit', <Route path="/p/:projectId/audit" element={<AuditPage />} />)
  return spy
}

function rows(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('tbody tr.ant-table-row'))
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('describing a change', () => {
  it.each<[string, unknown, unknown, string]>([
    ['one changed field and one added field', { status: 'open', note: 'x' }, { status: 'closed', note: 'x', by: 'علی' }, 'status: open → closed، by: — → علی'],
    ['objects that differ in nothing', { a: 1 }, { a: 1 }, '—'],
    ['a plain text as the new value', null, 'تأیید شد', 'تأیید شد'],
    ['0 as the new value', { a: 1 }, 0, '—'],
    ['no new value', { a: 1 }, undefined, '—'],
    ['a changed nested object', { items: { a: 1 } }, { items: { a: 2 } }, 'items: {"a":1} → {"a":2}'],
    ['a nested object with the same text', { items: [1, 2], n: 1 }, { items: [1, 2], n: 2 }, 'n: 1 → 2'],
    ['a removed field', { a: 'x', b: true }, { a: 'x' }, 'b: true → —'],
    ['an object as the only value', undefined, { a: 1 }, '{"a":1}'],
  ])('%s', (_, before, after, text) => {
    expect(describeChange({ old: before, new: after })).toBe(text)
  })

  it.each<[unknown, string]>([
    [null, '—'],
    [undefined, '—'],
    [[1, 'الف'], '[1,"الف"]'],
    [false, 'false'],
    [12.5, '12.5'],
  ])('formats %j as %s', (value, text) => {
    expect(formatAuditValue(value)).toBe(text)
  })

  it('names known actions and entities; unknown codes show as they are', () => {
    expect(actionTag('approval.reject')).toEqual({ label: 'رد درخواست', color: 'red' })
    expect(actionTag('member.invited')).toEqual({ label: 'member.invited', color: undefined })
    expect(actionTag('toString')).toEqual({ label: 'toString', color: undefined })
    expect(entityLabel('ppe_issue')).toBe('تحویل تجهیزات حفاظتی')
    expect(entityLabel('boq_item')).toBe('boq_item')
    expect(entityLabel(undefined)).toBe('—')
  })

  it.each<[Partial<AuditEntry>, string]>([
    [{ actor_name: 'مریم', actor_id: '4' }, 'مریم'],
    [{ actor_id: '14' }, '#۱۴'],
    [{}, '—'],
  ])('actor of %j is %s', (fields, label) => {
    expect(actorLabel(fields)).toBe(label)
  })
})

describe('the log', () => {
  it('lists the entries with their columns', async () => {
    open(async () => [
      entry(1, { action: 'approval.reject', entity_type: 'approval_request', old: { s: 'a' }, new: { s: 'b' } }),
      entry(2, { actor_name: null, actor_id: '9', action: 'boq.revise', entity_type: null }),
    ])
    await screen.findByText('رد درخواست')
    const [first, second] = rows()
    expect(within(first!).getByText(formatDateTime('2026-03-05T08:30:00Z'))).toBeTruthy()
    expect(within(first!).getByText('کاربر 1')).toBeTruthy()
    expect(within(first!).getByText('درخواست تأیید')).toBeTruthy()
    expect(within(first!).getByText('s: a → b')).toBeTruthy()
    expect(within(second!).getByText('#۹')).toBeTruthy()
    expect(within(second!).getByText('boq.revise')).toBeTruthy()
    expect(within(second!).getAllByText('—')).toHaveLength(2)
  })

  it('a filter asks for its family and keeps its own list; clearing shows the whole list again', async () => {
    const spy = open(async (action) =>
      action === 'ncr' ? [entry(7, { actor_name: 'فقط عدم‌انطباق' })] : [entry(1), entry(2)],
    )
    await screen.findByText('کاربر 2')
    expect(spy).toHaveBeenCalledTimes(1)
    expect(spy.mock.calls[0]).toEqual(['5', undefined])

    await choose(screen.getByLabelText('فیلتر عملیات'), 'عدم‌انطباق')
    expect(await screen.findByText('فقط عدم‌انطباق')).toBeTruthy()
    expect(spy).toHaveBeenLastCalledWith('5', 'ncr')
    expect(rows()).toHaveLength(1)

    fireEvent.mouseDown(screen.getByLabelText('فیلتر عملیات'))
    fireEvent.click(document.querySelector('.ant-select-clear')!)
    expect(await screen.findByText('کاربر 2')).toBeTruthy()
    expect(rows()).toHaveLength(2)
  })

  it('offers the four families in order', async () => {
    open(async () => [])
    expect(await choices(screen.getByLabelText('فیلتر عملیات'))).toEqual(['گردش تأیید', 'عدم‌انطباق', 'گزارش روزانه', 'همگام‌سازی'])
  })

  it.each<[number, number | null]>([
    [20, null],
    [21, 1],
  ])('%i entries: a second page of %s', async (count, lastPage) => {
    open(async () => Array.from({ length: count }, (_, i) => entry(i + 1)))
    await screen.findByText('کاربر 1')
    expect(rows()).toHaveLength(20)
    const pager = document.querySelector('.ant-pagination')
    if (lastPage === null) {
      expect(pager).toBeNull()
      return
    }
    fireEvent.click(pager!.querySelector('.ant-pagination-item-2 a')!)
    await waitFor(() => expect(rows()).toHaveLength(lastPage))
    expect(screen.getByText('کاربر 21')).toBeTruthy()
  })

  it('a failed list leaves the table empty without a message', async () => {
    const spy = open(async () => Promise.reject(new Error('Network Error')))
    await waitFor(() => expect(spy).toHaveBeenCalled())
    await act(async () => {})
    expect(rows()).toHaveLength(0)
    expect(document.querySelector('.ant-message-notice')).toBeNull()
  })
})
