// Every design colour of the application. Pages read colours only through
// `cssColor` / `cssBg`, which point at CSS variables, so a theme switch
// recolours the page without a re-render.

export type ThemeMode = 'light' | 'dark'

export type Tone = 'danger' | 'success' | 'warning' | 'info'

export const BRAND_PRIMARY = '#6366f1'
export const BRAND_PRIMARY_DARK = '#c0c1ff'
/** Text on primary surfaces in the dark theme. */
export const ON_PRIMARY_DARK = '#292a60'
export const BRAND_GRADIENT_STOPS = ['#4f46e5', '#7c3aed', '#0ea5e9'] as const

export interface ShadowToken {
  color: string
  alphaLight: number
  alphaDark: number
  blur: number
  offsetY: number
}

export const CARD_SHADOW: ShadowToken = {
  color: '#4f46e5',
  alphaLight: 0.1,
  alphaDark: 0.24,
  blur: 28,
  offsetY: 10,
}

export const BRAND_GLOW = { color: '#6366f1', alpha: 0.45, blur: 18, offsetY: 6 } as const

export interface Surface {
  page: string
  card: string
  raised: string
  line: string
  fill: string
}

export const SURFACE_LIGHT: Surface = {
  page: '#f5f5f7',
  card: '#ffffff',
  raised: '#ffffff',
  line: '#e8e8ee',
  fill: '#e4e1e9',
}

export const SURFACE_DARK: Surface = {
  page: '#131318',
  card: '#1b1b21',
  raised: '#2a292f',
  line: '#2e2e36',
  fill: '#35343a',
}

export interface ToneColours {
  /** text colour, light theme */
  light: string
  /** text colour, dark theme */
  dark: string
  /** background, light theme */
  soft: string
  /** saturated colour the dark background is mixed from */
  base: string
}

export const TONES: Record<Tone, ToneColours> = {
  danger: { light: '#b71c1c', dark: '#e57373', soft: '#ffebee', base: '#f44336' },
  success: { light: '#1b5e20', dark: '#81c784', soft: '#e8f5e9', base: '#4caf50' },
  warning: { light: '#e65100', dark: '#ffb74d', soft: '#fff3e0', base: '#ff9800' },
  info: { light: '#0d47a1', dark: '#64b5f6', soft: '#e3f2fd', base: '#2196f3' },
}

export const TONE_NAMES: readonly Tone[] = ['danger', 'success', 'warning', 'info']

function channels(hex: string): [number, number, number] {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex)
  if (!m) throw new Error(`not a #rrggbb colour: ${hex}`)
  return [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)]
}

export function rgbaOf(hex: string, alpha: number): string {
  const [r, g, b] = channels(hex)
  return `rgba(${r}, ${g}, ${b}, ${alpha})`
}

/** Per channel a × w + b × (1 − w), halves rounded up. */
export function mixHex(a: string, b: string, w: number): string {
  const ca = channels(a)
  const cb = channels(b)
  let out = '#'
  for (let i = 0; i < 3; i++) {
    // The small epsilon keeps products such as 0.5 from landing on 0.4999… in binary.
    const v = Math.floor(ca[i]! * w + cb[i]! * (1 - w) + 0.5 + 1e-9)
    out += Math.min(255, Math.max(0, v)).toString(16).padStart(2, '0')
  }
  return out
}

export function brandGradient(angle = '250deg'): string {
  return `linear-gradient(${angle}, ${BRAND_GRADIENT_STOPS.join(', ')})`
}

export function surfaceFor(mode: ThemeMode): Surface {
  return mode === 'dark' ? SURFACE_DARK : SURFACE_LIGHT
}

export function toneColor(tone: Tone, mode: ThemeMode): string {
  return mode === 'dark' ? TONES[tone].dark : TONES[tone].light
}

export function toneBg(tone: Tone, mode: ThemeMode): string {
  return mode === 'dark' ? mixHex(TONES[tone].base, SURFACE_DARK.page, 0.16) : TONES[tone].soft
}

export function cardShadow(mode: ThemeMode): string {
  const alpha = mode === 'dark' ? CARD_SHADOW.alphaDark : CARD_SHADOW.alphaLight
  return `0 ${CARD_SHADOW.offsetY}px ${CARD_SHADOW.blur}px ${rgbaOf(CARD_SHADOW.color, alpha)}`
}

export function brandGlow(): string {
  return `0 ${BRAND_GLOW.offsetY}px ${BRAND_GLOW.blur}px ${rgbaOf(BRAND_GLOW.color, BRAND_GLOW.alpha)}`
}

/** The mode's own variables; the kit's text colours (`--qel-muted`, `--qel-faint`) are added by the theme. */
export function cssVars(mode: ThemeMode): Record<string, string> {
  const s = surfaceFor(mode)
  const vars: Record<string, string> = {
    '--qel-page': s.page,
    '--qel-card': s.card,
    '--qel-raised': s.raised,
    '--qel-line': s.line,
    '--qel-fill': s.fill,
    '--qel-brand': mode === 'dark' ? BRAND_PRIMARY_DARK : BRAND_PRIMARY,
    '--qel-gradient': brandGradient(),
    '--qel-shadow-card': cardShadow(mode),
    '--qel-glow': brandGlow(),
  }
  for (const t of TONE_NAMES) {
    vars[`--qel-${t}`] = toneColor(t, mode)
    vars[`--qel-${t}-bg`] = toneBg(t, mode)
  }
  return vars
}

export const cssColor = {
  danger: 'var(--qel-danger)',
  success: 'var(--qel-success)',
  warning: 'var(--qel-warning)',
  info: 'var(--qel-info)',
  muted: 'var(--qel-muted)',
  faint: 'var(--qel-faint)',
  brand: 'var(--qel-brand)',
  line: 'var(--qel-line)',
  fill: 'var(--qel-fill)',
  card: 'var(--qel-card)',
} as const

export const cssBg: Record<Tone, string> = {
  danger: 'var(--qel-danger-bg)',
  success: 'var(--qel-success-bg)',
  warning: 'var(--qel-warning-bg)',
  info: 'var(--qel-info-bg)',
}
