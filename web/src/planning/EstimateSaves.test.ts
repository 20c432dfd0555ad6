import { describe, expect, it } from 'vitest'
import { leftValue, SentSinceLoad } from './EstimateSaves'

describe('saves merge what was sent since the last load', () => {
  it('a second quick save of one line carries the first one’s value', () => {
    const sent = new SentSinceLoad<Record<string, number>>()
    const loaded = { length: 5, width: 4 }
    expect(sent.body('l1', loaded, { length: 6 })).toEqual({ length: 6, width: 4 })
    // before the reload: the width save must not send length 5 back
    expect(sent.body('l1', loaded, { width: 3 })).toEqual({ length: 6, width: 3 })
    expect(sent.known('l1', loaded)).toEqual({ length: 6, width: 3 })
    // another line is its own
    expect(sent.body('l2', { length: 1 }, { thickness: 0.2 })).toEqual({ length: 1, thickness: 0.2 })
  })

  it('a new answer starts afresh from what it holds', () => {
    const sent = new SentSinceLoad<{ price: number, ref: string, date: string }>()
    const first = { price: 100, ref: '', date: '' }
    sent.body('concrete', first, { price: 120 })
    const reloaded = { price: 130, ref: 'فاکتور', date: '' } // another user's price arrived
    expect(sent.body('concrete', reloaded, { date: '2026-09-01' })).toEqual({ price: 130, ref: 'فاکتور', date: '2026-09-01' })
  })

  it('an emptied box reads 0; a box that holds no number saves nothing', () => {
    expect(leftValue(null)).toBe(0)
    expect(leftValue(Number.NaN)).toBeNull()
    expect(leftValue(3.5)).toBe(3.5)
  })
})
