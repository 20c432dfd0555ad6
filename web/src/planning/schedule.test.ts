import { describe, expect, it } from 'vitest'
import { indentPx, newTaskBody, varianceText, varianceTone } from './schedule'

describe('schedule figures', () => {
  it('tones the variance strictly beyond ±5', () => {
    const cases: [number | null, string | undefined][] = [
      [-5.1, 'danger'],
      [-5, undefined],
      [0, undefined],
      [5, undefined],
      [5.1, 'success'],
      [null, undefined],
    ]
    for (const [v, tone] of cases) expect(varianceTone(v), String(v)).toBe(tone)
  })

  it('indents 12 px per level below the first', () => {
    expect(indentPx(3)).toBe(24)
    expect(indentPx(1)).toBe(0)
    expect(indentPx(undefined)).toBe(0)
    expect(indentPx(null)).toBe(0)
  })

  it('writes the variance with its sign, as the server sent it', () => {
    expect(varianceText(3)).toBe('+3٪')
    expect(varianceText(-12.5)).toBe('-12.5٪')
    expect(varianceText(0)).toBe('0٪')
    expect(varianceText(null)).toBe('—')
  })

  it('leaves empty fields out of a new activity', () => {
    expect(newTaskBody({ name: 'بتن‌ریزی', wbs: '  ', baseline_start: null, weight: null })).toEqual({ name: 'بتن‌ریزی' })
    expect(newTaskBody({ name: 'x', wbs: '1.2', baseline_start: '2027-01-01', baseline_end: '2027-01-05', weight: 0 })).toEqual({
      name: 'x',
      wbs: '1.2',
      baseline_start: '2027-01-01',
      baseline_end: '2027-01-05',
      weight: 0,
    })
    expect(newTaskBody({ name: 'x', weight: Number.NaN })).toEqual({ name: 'x' })
  })
})
