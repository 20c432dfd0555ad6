// Where the application runs. The desktop host places its bridge object on `window` before any page
// script runs, so this is settled when the first module is evaluated and never changes afterwards.

/** The object the desktop host injects into the page. */
export interface HostGlobal {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  /** Resolves (or returns) the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>
  emit(event: string, payload?: unknown): void | Promise<void>
}

declare global {
  interface Window {
    __HOST__?: HostGlobal
  }
}

export const isDesktop: boolean = typeof window !== 'undefined' && window.__HOST__ != null
