import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PHOTO_URL_TTL_MS, photoUrlCache } from './photoUrlCache'

beforeEach(() => {
  vi.useFakeTimers()
  photoUrlCache.clear()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('photoUrlCache', () => {
  it('keeps an address for just under ten minutes', () => {
    expect(PHOTO_URL_TTL_MS).toBe(600_000)
    photoUrlCache.set('a', 'https://s/a?sig=1')
    vi.advanceTimersByTime(599_999)
    expect(photoUrlCache.get('a')).toBe('https://s/a?sig=1')
  })

  it('an entry of ten minutes is gone, and stays gone', () => {
    photoUrlCache.set('a', 'https://s/a?sig=1')
    vi.advanceTimersByTime(600_000)
    expect(photoUrlCache.get('a')).toBeNull()
    // dropped, not merely hidden: going back in time does not bring it back
    vi.setSystemTime(Date.now() - 600_000)
    expect(photoUrlCache.get('a')).toBeNull()
  })

  it('storing again restarts the age; entries are per photo', () => {
    photoUrlCache.set('a', 'old')
    photoUrlCache.set('b', 'b1')
    vi.advanceTimersByTime(400_000)
    photoUrlCache.set('a', 'new')
    vi.advanceTimersByTime(300_000)
    expect(photoUrlCache.get('a')).toBe('new')
    expect(photoUrlCache.get('b')).toBeNull()
  })

  it('remove drops one entry', () => {
    photoUrlCache.set('a', 'x')
    photoUrlCache.set('b', 'y')
    photoUrlCache.remove('a')
    expect(photoUrlCache.get('a')).toBeNull()
    expect(photoUrlCache.get('b')).toBe('y')
  })
})
