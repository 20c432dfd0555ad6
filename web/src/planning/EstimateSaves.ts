// Saves of one line or price row go one at a time, each carrying the row as last loaded with
// every value sent since that load, so a second quick save never sends back an older value.

export class SentSinceLoad<T extends Record<string, unknown>> {
  private rows = new Map<string, { loaded: T, sent: Partial<T> }>()

  private entry(id: string, loaded: T) {
    let e = this.rows.get(id)
    // A new answer from the server is a new object: what was sent before it is in it.
    if (!e || e.loaded !== loaded) {
      e = { loaded, sent: {} }
      this.rows.set(id, e)
    }
    return e
  }

  /** The row as this page knows it: the loaded values with those sent since. */
  known(id: string, loaded: T): T {
    return { ...loaded, ...this.entry(id, loaded).sent }
  }

  /** The body of one save: the known row with this change, which counts as sent from now on. */
  body(id: string, loaded: T, change: Partial<T>): T {
    const e = this.entry(id, loaded)
    e.sent = { ...e.sent, ...change }
    return { ...loaded, ...e.sent }
  }
}

/** A number box's value when it is left: empty reads as 0; not a number (NaN) is no value. */
export function leftValue(v: number | null | undefined): number | null {
  if (v == null) return 0
  return Number.isFinite(v) ? v : null
}
