import { describe, expect, it } from 'vitest'
import { BRAND_PRIMARY_DARK, cardShadow, cssVars, mixHex, rgbaOf, toneBg, type Tone } from './tokens'

describe('colour arithmetic', () => {
  it.each([
    // the four dark tone backgrounds
    ['#f44336', '#131318', 0.16, '#371b1d'],
    ['#4caf50', '#131318', 0.16, '#1c2c21'],
    ['#ff9800', '#131318', 0.16, '#392814'],
    ['#2196f3', '#131318', 0.16, '#15283b'],
    // the dark theme's hover and active primaries
    ['#ffffff', BRAND_PRIMARY_DARK, 0.25, '#d0d1ff'],
    ['#000000', BRAND_PRIMARY_DARK, 0.15, '#a3a4d9'],
    // halves go up; upper-case input gives lower-case output; the weights' ends
    ['#000001', '#000000', 0.5, '#000001'],
    ['#0000FF', '#000000', 0.5, '#000080'],
    ['#abcdef', '#123456', 1, '#abcdef'],
    ['#abcdef', '#123456', 0, '#123456'],
  ])('mixHex(%s, %s, %s) = %s', (a, b, w, want) => {
    expect(mixHex(a, b, w)).toBe(want)
  })

  it.each<[Tone, string, string]>([
    ['danger', '#ffebee', '#371b1d'],
    ['success', '#e8f5e9', '#1c2c21'],
    ['warning', '#fff3e0', '#392814'],
    ['info', '#e3f2fd', '#15283b'],
  ])('toneBg(%s) is %s in light and %s in dark', (tone, light, dark) => {
    expect(toneBg(tone, 'light')).toBe(light)
    expect(toneBg(tone, 'dark')).toBe(dark)
  })

  it('writes rgba with decimal channels and the shadow per mode', () => {
    expect(rgbaOf('#4f46e5', 0.24)).toBe('rgba(79, 70, 229, 0.24)')
    expect(cardShadow('light')).toBe('0 10px 28px rgba(79, 70, 229, 0.1)')
    expect(cardShadow('dark')).toBe('0 10px 28px rgba(79, 70, 229, 0.24)')
    expect(() => mixHex('#fff', '#000000', 0.5)).toThrow()
  })

  it('gives each mode its own variables', () => {
    const dark = cssVars('dark')
    const light = cssVars('light')
    expect([dark['--qel-warning-bg'], dark['--qel-brand'], dark['--qel-page']]).toEqual(['#392814', '#c0c1ff', '#131318'])
    expect([light['--qel-warning-bg'], light['--qel-brand'], light['--qel-page']]).toEqual(['#fff3e0', '#6366f1', '#f5f5f7'])
    expect(light['--qel-gradient']).toBe('linear-gradient(250deg, #4f46e5, #7c3aed, #0ea5e9)')
    expect(light['--qel-glow']).toBe('0 6px 18px rgba(99, 102, 241, 0.45)')
  })
})
