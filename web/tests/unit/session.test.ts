import { afterEach, describe, expect, it } from 'vitest'
import {
  createSessionStore,
  installSessionSync,
  PHONE_KEY,
  REFRESH_KEY,
  TOKEN_KEY,
  type SignInAnswer,
} from '../../src/data/session'
import { MemoryStorage } from './fakeServer'

function storageWith(items: Record<string, string>): MemoryStorage {
  const storage = new MemoryStorage()
  for (const [key, value] of Object.entries(items)) storage.setItem(key, value)
  return storage
}

const before = { [TOKEN_KEY]: 'T0', [REFRESH_KEY]: 'R0', [PHONE_KEY]: '09120000000' }

describe('setSession', () => {
  it.each<[string, SignInAnswer, Record<string, string>]>([
    [
      'all three keys',
      { token: 'T1', refresh_token: 'R1', phone: '09121234567' },
      { [TOKEN_KEY]: 'T1', [REFRESH_KEY]: 'R1', [PHONE_KEY]: '09121234567' },
    ],
    ['no phone keeps the stored one', { token: 'T1', refresh_token: 'R1' }, { ...before, [TOKEN_KEY]: 'T1', [REFRESH_KEY]: 'R1' }],
    ['phone null removes it', { token: 'T1', refresh_token: 'R1', phone: null }, { [TOKEN_KEY]: 'T1', [REFRESH_KEY]: 'R1' }],
    ['no refresh token keeps the stored one', { token: 'T1' }, { ...before, [TOKEN_KEY]: 'T1' }],
    ['refresh token null removes it', { token: 'T1', refresh_token: null }, { [TOKEN_KEY]: 'T1', [PHONE_KEY]: '09120000000' }],
  ])('%s', (_label, answer, stored) => {
    const storage = storageWith(before)
    const store = createSessionStore(() => storage)

    store.getState().setSession(answer)

    expect(storage.snapshot()).toEqual(stored)
    expect(store.getState()).toMatchObject({
      token: stored[TOKEN_KEY] ?? null,
      refreshToken: stored[REFRESH_KEY] ?? null,
      phone: stored[PHONE_KEY] ?? null,
    })
  })
})

describe('session store', () => {
  it('starts from storage, so a reload keeps the session', () => {
    const store = createSessionStore(() => storageWith(before))
    expect(store.getState()).toMatchObject({ token: 'T0', refreshToken: 'R0', phone: '09120000000' })
  })

  it('rotate replaces the pair and leaves the phone; clear removes all three keys', () => {
    const storage = storageWith(before)
    const store = createSessionStore(() => storage)

    store.getState().rotate('T2', 'R2')
    expect(storage.snapshot()).toEqual({ ...before, [TOKEN_KEY]: 'T2', [REFRESH_KEY]: 'R2' })
    expect(store.getState()).toMatchObject({ token: 'T2', refreshToken: 'R2', phone: '09120000000' })

    storage.setItem('qel_theme', 'dark')
    store.getState().clear()
    expect(storage.snapshot()).toEqual({ qel_theme: 'dark' })
    expect(store.getState()).toMatchObject({ token: null, refreshToken: null, phone: null })
  })

  it('lives for the page only when storage throws', () => {
    const broken: Storage = Object.assign(new MemoryStorage(), {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError')
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError')
      },
      removeItem: () => {
        throw new DOMException('denied', 'SecurityError')
      },
    })
    for (const source of [() => broken, (): Storage => { throw new DOMException('denied', 'SecurityError') }]) {
      const store = createSessionStore(source)
      expect(store.getState().token).toBeNull()

      store.getState().setSession({ token: 'T1', refresh_token: 'R1', phone: '09121234567' })
      expect(store.getState()).toMatchObject({ token: 'T1', refreshToken: 'R1', phone: '09121234567' })
      store.getState().rotate('T2', 'R2')
      expect(store.getState().token).toBe('T2')
      store.getState().clear()
      store.getState().syncFromStorage()
      expect(store.getState().token).toBeNull()
    }
  })
})

describe('cross-tab resync', () => {
  let uninstall: () => void = () => undefined
  afterEach(() => {
    uninstall()
    window.localStorage.clear()
  })

  it.each<[string, string | null, boolean]>([
    ['access token', TOKEN_KEY, true],
    ['refresh token', REFRESH_KEY, true],
    ['phone', PHONE_KEY, true],
    ['whole storage cleared', null, true],
    ['another key', 'qel_theme', false],
  ])('follows a storage event for %s', (_label, key, follows) => {
    const store = createSessionStore(() => window.localStorage)
    uninstall = installSessionSync(window, store)

    // another tab signed in: the change is in storage, then the event arrives
    window.localStorage.setItem(TOKEN_KEY, 'T-other')
    window.localStorage.setItem(REFRESH_KEY, 'R-other')
    window.localStorage.setItem(PHONE_KEY, '09121234567')
    window.dispatchEvent(new StorageEvent('storage', { key }))

    expect(store.getState().token).toBe(follows ? 'T-other' : null)
  })

  it('signs this tab out when another tab cleared the session', () => {
    window.localStorage.setItem(TOKEN_KEY, 'T0')
    window.localStorage.setItem(REFRESH_KEY, 'R0')
    const store = createSessionStore(() => window.localStorage)
    uninstall = installSessionSync(window, store)

    window.localStorage.removeItem(TOKEN_KEY)
    window.localStorage.removeItem(REFRESH_KEY)
    window.dispatchEvent(new StorageEvent('storage', { key: REFRESH_KEY }))

    expect(store.getState()).toMatchObject({ token: null, refreshToken: null })
  })
})
