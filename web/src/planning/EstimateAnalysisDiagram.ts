// What the calculator page computes itself: the diagrams' drawing and the steel check's two marks.

export const DIAGRAM_WIDTH = 520
export const DIAGRAM_HEIGHT = 140

/** A diagram point on the 520 × 140 drawing: the span from 24 to 496, the largest magnitude 46 from the baseline at 70. */
export function diagramPoints(xs: readonly number[], vs: readonly number[]): [number, number][] {
  const xmax = Math.max(1e-9, ...xs)
  const vmax = Math.max(1e-9, ...vs.map((v) => Math.abs(v)))
  const round = (n: number) => Math.round(n * 10) / 10
  return xs.map((x, i) => [round(24 + (x / xmax) * 472), round(70 - ((vs[i] ?? 0) / vmax) * 46)])
}

/** The open polyline's path: move to the first point, line to each next. */
export function diagramPath(xs: readonly number[], vs: readonly number[]): string {
  return diagramPoints(xs, vs)
    .map(([x, y], i) => (i === 0 ? 'M' : 'L') + x + ' ' + y)
    .join(' ')
}

/** The deflection passes at the limit itself. */
export function deflectionPasses(defl: number, limitMm: number): boolean {
  return !(defl > limitMm)
}

/** The moment passes at a ratio of exactly 1. */
export function momentPasses(ratio: number): boolean {
  return !(ratio > 1)
}
