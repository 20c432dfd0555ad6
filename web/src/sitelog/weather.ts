// The site weather as the server answers it, and the emoji of its icon codes.
import type { Tone } from '../shell/tokens'

export const WEATHER_ICONS: Readonly<Record<string, string>> = {
  clear: '☀️',
  mostly_clear: '🌤️',
  partly_cloudy: '⛅',
  overcast: '☁️',
  fog: '🌫️',
  drizzle: '🌦️',
  rain: '🌧️',
  showers: '🌦️',
  snow: '❄️',
  thunder: '⛈️',
  freezing: '🧊',
  unknown: '❔',
}

export type Severity = 'low' | 'medium' | 'high'

export interface WeatherAdvisory {
  code: string
  title: string
  body: string
  severity: Severity
}

export interface WeatherDay {
  date: string
  jalali: string
  icon: string
  t_max: number | null
  t_min: number | null
  risk: Severity
  advisories: WeatherAdvisory[]
}

export interface SiteWeather {
  located: boolean
  city?: string
  now?: { icon?: string; temp?: number | null; label?: string; humidity?: number | null; wind?: number | null }
  days?: WeatherDay[]
  advisories?: WeatherAdvisory[]
  risk?: Severity
  risk_label?: string
}

export interface WeatherCity {
  name: string
  province: string
  lat: number
  lng: number
}

export const cityKey = (c: WeatherCity) => c.name + '|' + c.province

export const SEVERITY_TONE: Readonly<Record<Severity, Tone>> = { high: 'danger', medium: 'warning', low: 'success' }

export function severityTone(s: string | undefined): Tone {
  return s === 'high' || s === 'medium' ? SEVERITY_TONE[s] : 'success'
}

/** The emoji of an icon code; a code outside the table has none. */
export function iconEmoji(code: string | undefined): string {
  const c = code ?? 'unknown'
  return Object.hasOwn(WEATHER_ICONS, c) ? (WEATHER_ICONS[c] as string) : ''
}
