import { describe, expect, it } from 'vitest'
import { formatDate } from '../shell/helpers'
import { daysUntil, dueChip } from './TasksDue'

// Noon local time on 21 Dec 2026.
const NOW = new Date(2026, 11, 21, 12, 0, 0)

describe('due chip', () => {
  it.each([
    ['2026-12-20', 'open', 'red', ' · ۱ روز گذشته'],
    ['2026-12-14', 'open', 'red', ' · ۷ روز گذشته'],
    ['2026-12-21', 'open', 'orange', ' · امروز'],
    ['2026-12-22', 'open', 'gold', ' · ۱ روز مانده'],
    ['2026-12-24', 'open', 'gold', ' · ۳ روز مانده'],
    ['2026-12-25', 'open', undefined, ''],
    // a done task shows its day muted, however late
    ['2026-12-14', 'done', undefined, ''],
  ] as const)('%s (%s) → %s', (due, status, color, tail) => {
    const chip = dueChip({ due_date: due, status }, NOW)
    expect(chip).toEqual(color ? { text: formatDate(due) + tail, color } : { text: formatDate(due) })
  })

  it('no deadline, no chip', () => {
    expect(dueChip({ due_date: null, status: 'open' }, NOW)).toBeNull()
  })

  it('counts whole days from local midnight, late in the evening too', () => {
    expect(daysUntil('2026-12-22', new Date(2026, 11, 21, 23, 59))).toBe(1)
    expect(daysUntil('2026-12-21', new Date(2026, 11, 21, 0, 0))).toBe(0)
    // across a month and a year
    expect(daysUntil('2027-01-01', NOW)).toBe(11)
  })
})
