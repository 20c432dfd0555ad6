import { describe, expect, it } from 'vitest'
import { formatBytes } from './formatBytes'

describe('formatBytes', () => {
  it.each([
    [0, '۰ بایت'],
    [512, '۵۱۲ بایت'],
    [1023, '۱٬۰۲۳ بایت'],
    [1024, '۱ کیلوبایت'],
    // 2.5 rounds up
    [2560, '۳ کیلوبایت'],
    [1_048_575, '۱٬۰۲۴ کیلوبایت'],
    [1_048_576, '۱٫۰ مگابایت'],
    [2_621_440, '۲٫۵ مگابایت'],
    [1_363_149, '۱٫۳ مگابایت'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })
})
