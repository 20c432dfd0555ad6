// Build-time settings of the web application.

export function apiBaseUrl(origin: string | undefined): string {
  const trimmed = (origin ?? '').trim().replace(/\/+$/, '')
  return `${trimmed}/api/v1`
}

/** Origin of the API server; empty means the page's own origin. */
export const API_ORIGIN: string = (import.meta.env.VITE_API_ORIGIN ?? '').trim().replace(/\/+$/, '')

export const API_BASE_URL: string = apiBaseUrl(API_ORIGIN)
