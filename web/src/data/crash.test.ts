import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearErrorLog, errorLogText, installErrorHandlers, recordError, redact, type CrashEntry } from './crash'

const KEY = 'qel_errors'

function stored(): CrashEntry[] {
  return JSON.parse(localStorage.getItem(KEY) ?? 'null') as CrashEntry[]
}

beforeEach(() => {
  clearErrorLog()
  localStorage.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('redact', () => {
  it.each([
    ['call +989123456789 now', 'call «شماره» now'],
    ['call 989123456789 now', 'call «شماره» now'],
    ['call 09123456789 now', 'call «شماره» now'],
    ['phone=09351234567&x=1', 'phone=«شماره»&x=1'],
    ['call 9123456789 now', 'call 9123456789 now'],
    ['0912345678', '0912345678'],
    ['08123456789', '08123456789'],
    ['Bearer abc.DEF_123-xyz done', 'Bearer «حذف‌شده» done'],
    ['authorization: bearer\tabc', 'authorization: Bearer «حذف‌شده»'],
    ['BEARER  eyJhbGciOi.eyJzdWIi.sig', 'Bearer «حذف‌شده»'],
    ['Bearer ab+cd/ef== tail', 'Bearer «حذف‌شده» tail'],
    ['Bearer', 'Bearer'],
    ['a Bearer: x', 'a Bearer: x'],
    ['Bearer 09123456789', 'Bearer «شماره»'],
    ['two 09121111111 and +989122222222', 'two «شماره» and «شماره»'],
  ])('%s', (input, out) => {
    expect(redact(input)).toBe(out)
  })
})

describe('recordError', () => {
  it('keeps an error with its source, masked, in storage and in the page', () => {
    const err = new Error('no answer for 09123456789')
    err.stack = 'Error: no answer\n  at send (Bearer tok.en-1)'
    recordError(err, 'render')
    const [entry] = stored()
    expect(entry).toEqual({
      at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      where: 'render',
      message: 'no answer for «شماره»',
      stack: 'Error: no answer\n  at send (Bearer «حذف‌شده»)',
    })
  })

  it.each<[string, unknown, string]>([
    ['a thrown text', 'plain text 09120000000', 'plain text «شماره»'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['an object without message', { code: 7 }, '{"code":7}'],
  ])('turns %s into its message', (_name, value, message) => {
    recordError(value)
    const [entry] = stored()
    expect(entry!.message).toBe(message)
    expect('where' in entry!).toBe(false)
    expect('stack' in entry!).toBe(false)
  })

  it('cuts the masked stack to 4000 characters', () => {
    const err = new Error('big')
    err.stack = '09123456789' + 'a'.repeat(4989)
    recordError(err)
    const stack = stored()[0]!.stack!
    expect(stack).toHaveLength(4000)
    expect(stack.startsWith('«شماره»aaa')).toBe(true)
  })

  it('keeps the last 50 entries, oldest first', () => {
    for (let i = 1; i <= 51; i++) recordError(new Error(`e${i}`))
    const log = stored()
    expect(log).toHaveLength(50)
    expect(log[0]!.message).toBe('e2')
    expect(log[49]!.message).toBe('e51')
  })

  it('keeps the entry in the page when storage cannot be written', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => recordError(new Error('first'))).not.toThrow()
    expect(() => recordError(new Error('second'))).not.toThrow()
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError')
    })
    expect(errorLogText()).toMatch(/first[\s\S]*---[\s\S]*second/)
  })

  it('works with no storage at all', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError')
    })
    expect(() => recordError(new Error('kept'))).not.toThrow()
    expect(errorLogText()).toContain('kept')
    expect(() => clearErrorLog()).not.toThrow()
    expect(errorLogText()).toBe('')
  })

  it.each(['not json', '{"a":1}', '"text"', 'null'])('treats a stored %s as empty and overwrites it', (raw) => {
    localStorage.setItem(KEY, raw)
    recordError(new Error('fresh'))
    expect(stored().map((e) => e.message)).toEqual(['fresh'])
  })

  it('appends to the stored list written by another tab', () => {
    recordError(new Error('mine'))
    const other = [...stored(), { at: '2024-01-01T00:00:00.000Z', message: 'other tab' }]
    localStorage.setItem(KEY, JSON.stringify(other))
    recordError(new Error('next'))
    expect(stored().map((e) => e.message)).toEqual(['mine', 'other tab', 'next'])
  })

  it('never throws on hostile values', () => {
    const circular: Record<string, unknown> = {}
    circular.self = circular
    const hostile = {
      get message(): string {
        throw new Error('getter')
      },
    }
    expect(() => recordError(circular)).not.toThrow()
    expect(stored()[0]!.message).toBe('[object Object]')
    expect(() => recordError(hostile, 'window')).not.toThrow()
    expect(() => recordError(Object.create(null))).not.toThrow()
  })
})

describe('errorLogText and clearErrorLog', () => {
  it('lists the fields in order, entries between separators', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2024-03-20T08:00:00.123Z'))
    const a = new Error('first')
    a.stack = 'Error: first\n  at x'
    recordError(a, 'window')
    vi.setSystemTime(new Date('2024-03-20T08:00:01.000Z'))
    recordError('second')
    const b = new Error('')
    b.stack = ''
    recordError(b, '')
    expect(errorLogText()).toBe(
      '2024-03-20T08:00:00.123Z\nwindow\nfirst\nError: first\n  at x' +
        '\n\n---\n\n' +
        '2024-03-20T08:00:01.000Z\nsecond' +
        '\n\n---\n\n' +
        '2024-03-20T08:00:01.000Z',
    )
  })

  it('is empty for an empty log and skips entries that are not objects', () => {
    expect(errorLogText()).toBe('')
    localStorage.setItem(KEY, JSON.stringify([1, null, { at: 'x', message: 'ok' }]))
    expect(errorLogText()).toBe('x\nok')
  })

  it('clears storage and the page', () => {
    recordError(new Error('gone'))
    clearErrorLog()
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(errorLogText()).toBe('')
  })
})

describe('installErrorHandlers', () => {
  it('records uncaught errors and unhandled rejections', () => {
    installErrorHandlers()
    installErrorHandlers() // a second call must not record twice

    const err = new Error('boom 09123456789')
    window.dispatchEvent(new ErrorEvent('error', { error: err, message: 'ignored' }))
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }))
    const rejection = new Event('unhandledrejection')
    Object.defineProperty(rejection, 'reason', { value: 'refused' })
    window.dispatchEvent(rejection)

    const log = stored()
    expect(log.map((e) => [e.where, e.message])).toEqual([
      ['window', 'boom «شماره»'],
      ['window', 'Script error.'],
      ['promise', 'refused'],
    ])
    expect(log[0]!.stack).toContain('boom «شماره»')
  })
})
