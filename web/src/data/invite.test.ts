import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { normalizeInviteCode, savePendingInvite, takePendingInvite, type PendingInvite } from './invite'

const KEY = 'qel_pending_invite'

beforeEach(() => {
  sessionStorage.clear()
  localStorage.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('pending invitation', () => {
  it.each<PendingInvite>([{ token: 'tok-123' }, { code: 'AB12CD' }])('hands %j over once', (invite) => {
    savePendingInvite(invite)
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(takePendingInvite()).toEqual(invite)
    expect(sessionStorage.getItem(KEY)).toBeNull()
    expect(takePendingInvite()).toBeNull()
  })

  it('saves nothing without a token or a code', () => {
    savePendingInvite({})
    savePendingInvite({ token: '', code: '' })
    expect(sessionStorage.getItem(KEY)).toBeNull()
  })

  it('a later save replaces the earlier one', () => {
    savePendingInvite({ code: 'OLD' })
    savePendingInvite({ token: 'new' })
    expect(takePendingInvite()).toEqual({ token: 'new' })
  })

  it.each([
    ['not json', '{token:'],
    ['a list', '["tok"]'],
    ['a text', '"tok"'],
    ['null', 'null'],
    ['neither field', '{"other":"x"}'],
    ['fields that are not text', '{"token":5,"code":{}}'],
    ['empty fields', '{"token":"","code":""}'],
  ])('gives none for a stored value that is %s, and removes it', (_name, raw) => {
    sessionStorage.setItem(KEY, raw)
    expect(takePendingInvite()).toBeNull()
    expect(sessionStorage.getItem(KEY)).toBeNull()
  })

  it('keeps only the token and code of a stored object', () => {
    sessionStorage.setItem(KEY, JSON.stringify({ token: 't', extra: 'x', code: 5 }))
    expect(takePendingInvite()).toEqual({ token: 't' })
  })

  it('absorbs failing storage', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => savePendingInvite({ token: 't' })).not.toThrow()
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError')
    })
    expect(takePendingInvite()).toBeNull()
  })

  it('does not hand over an invitation it cannot remove', () => {
    sessionStorage.setItem(KEY, JSON.stringify({ token: 't' }))
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError')
    })
    expect(takePendingInvite()).toBeNull()
  })

  it('works without session storage', () => {
    vi.spyOn(window, 'sessionStorage', 'get').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError')
    })
    expect(() => savePendingInvite({ code: 'X' })).not.toThrow()
    expect(takePendingInvite()).toBeNull()
  })
})

describe('normalizeInviteCode', () => {
  it.each<[string | null | undefined, string]>([
    ['  ab-۱۲۳ ', 'AB123'],
    ['xy-٤٥٦-z', 'XY456Z'],
    ['AB 12 CD', 'AB12CD'],
    ['کد: abc۷', 'ABC7'],
    ['é-ü-ß', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j gives %j', (input, out) => {
    expect(normalizeInviteCode(input)).toBe(out)
  })
})
