import { describe, expect, it } from 'vitest'
import {
  autoPoints,
  cleanNames,
  ncrNumberLabel,
  overlayTemplates,
  parseItemsJson,
  scoreTone,
  withAttendees,
  withRunResults,
  withWhys,
  type SafetyConfig,
} from './records'

describe('withWhys', () => {
  it.each([
    ['a pulled row', { whys: ['الف', 'ب'] }, ['الف', 'ب']],
    // an offline report save leaves the older pulled list beside the newer text
    ['a row saved offline', { whys: ['کهنه'], whys_json: '["تازه ۱","تازه ۲"]' }, ['تازه ۱', 'تازه ۲']],
    ['a report saved offline before any pull', { whys_json: '["فقط"]' }, ['فقط']],
    ['unreadable text', { whys: ['کهنه'], whys_json: '[broken' }, []],
    ['nothing', {}, []],
  ])('%s', (_, row, whys) => {
    expect(withWhys(row).whys).toEqual(whys)
  })
})

describe('overlayTemplates', () => {
  const base = [
    { id: 'builtin-a', name: 'قالب', source: 'builtin', items: ['۱'] },
    { id: 'c1', name: 'سفارشی ۱', source: 'custom', items: ['x'] },
    { id: 'c2', name: 'سفارشی ۲', source: 'custom', items: ['y'] },
  ]

  it('removes, replaces in place and appends, in the order the device lists them', () => {
    const out = overlayTemplates(base, [
      { id: 'c1', name: 'سفارشی ۱ تازه', items_json: '["a","b",3]' },
      { id: 'c2', deleted: true },
      { id: 'n1', name: 'نو', items: ['z'] },
    ])
    expect(out.map((t) => [t.id, t.name, t.items])).toEqual([
      ['builtin-a', 'قالب', ['۱']],
      ['c1', 'سفارشی ۱ تازه', ['a', 'b']],
      ['n1', 'نو', ['z']],
    ])
  })

  it('reads unreadable or non-list item texts as no items', () => {
    expect(parseItemsJson('')).toEqual([])
    expect(parseItemsJson('{"a":1}')).toEqual([])
    expect(overlayTemplates([], [{ id: 'n', name: 'n', items_json: 'nope' }])[0]?.items).toEqual([])
  })
})

describe('autoPoints', () => {
  const rates = { penalty_l3: 15, reward_team_score: 7 } as unknown as SafetyConfig
  it.each([
    ['violation_l3', -15],
    ['team_score', 7],
    ['custom', null],
    [undefined, null],
  ])('%s gives %s', (type, points) => {
    expect(autoPoints(type, rates)).toBe(points)
  })
  it('says nothing without the rates', () => {
    expect(autoPoints('violation_l3', undefined)).toBeNull()
  })
})

describe('scoreTone', () => {
  it.each([
    [90, undefined, 'success'],
    [89, undefined, 'warning'],
    [50, undefined, 'warning'],
    [49, undefined, 'danger'],
    [60, 70, 'danger'],
    [70, 70, 'warning'],
  ])('%s with minimum %s is %s', (score, min, tone) => {
    expect(scoreTone(score, min)).toBe(tone)
  })
})

describe('attendees and results read from device rows', () => {
  it('trims names and drops empty ones', () => {
    expect(cleanNames([' علی ', '', '   ', 'رضا'])).toEqual(['علی', 'رضا'])
  })
  it.each([
    ['the server pair stands as sent', { attendees: ['a', 'b'], attendee_count: 5 }, ['a', 'b'], 5],
    ['a queued talk counts its parsed list', { attendees_json: '["علی","رضا"]' }, ['علی', 'رضا'], 2],
    ['unreadable text gives none', { attendees_json: '[' }, [], 0],
  ])('%s', (_, row, names, count) => {
    const out = withAttendees(row)
    expect(out.attendees).toEqual(names)
    expect(out.attendee_count).toBe(count)
  })
  it('reads a queued run from its results text', () => {
    expect(withRunResults({ results_json: '[{"text":"تراز","status":"issue"}]' }).results).toEqual([
      { text: 'تراز', status: 'issue' },
    ])
    expect(withRunResults({ results_json: 'x' }).results).toEqual([])
  })
  it('labels a number only once the server gave one', () => {
    expect(ncrNumberLabel(12)).toBe('NCR-۱۲')
    expect(ncrNumberLabel(null)).toBe('در انتظار شماره')
  })
})
