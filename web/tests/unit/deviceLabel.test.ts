import { afterEach, describe, expect, it, vi } from 'vitest'
import { deviceLabel } from '../../src/data/deviceLabel'

describe('deviceLabel', () => {
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it.each<[string, string, string]>([
    [
      'Edge on Windows',
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.80',
      'Edge روی ویندوز',
    ],
    ['Chrome without a known system', 'Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36', 'Chrome'],
    [
      'Chrome on Android (Linux in the string too)',
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36',
      'Chrome روی اندروید',
    ],
    ['Chrome on Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36', 'Chrome روی لینوکس'],
    ['Firefox on Android', 'Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0', 'Firefox روی اندروید'],
    [
      'Safari on iPhone (Mac OS in the string too)',
      'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1',
      'Safari روی آیاواس',
    ],
    [
      'Safari on a Mac',
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15',
      'Safari روی مک',
    ],
    ['unknown browser and system', 'curl/8.5.0', 'مرورگر'],
    ['unknown browser on Windows', 'SomeAgent/1.0 (Windows NT 10.0)', 'مرورگر روی ویندوز'],
    ['empty', '', 'مرورگر'],
  ])('%s', (_label, userAgent, expected) => {
    expect(deviceLabel(userAgent)).toBe(expected)
  })

  it('reads the browser it runs in when called without an argument', () => {
    vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64; rv:126.0) Gecko/20100101 Firefox/126.0')
    expect(deviceLabel()).toBe('Firefox روی لینوکس')
  })
})
