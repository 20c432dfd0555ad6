import { describe, expect, it } from 'vitest'
import { deflectionPasses, diagramPath, diagramPoints, momentPasses } from './EstimateAnalysisDiagram'

describe('diagram drawing', () => {
  it('a shear of 50, 0, −50 at 0, 3, 6 spans the box around the baseline', () => {
    expect(diagramPoints([0, 3, 6], [50, 0, -50])).toEqual([[24, 24], [260, 70], [496, 116]])
    expect(diagramPath([0, 3, 6], [50, 0, -50])).toBe('M24 24 L260 70 L496 116')
  })

  it('all zero draws flat on the baseline, with no division by zero', () => {
    expect(diagramPoints([0, 1, 2], [0, 0, 0])).toEqual([[24, 70], [260, 70], [496, 70]])
    expect(diagramPoints([0], [0])).toEqual([[24, 70]])
  })

  it('a step drawn at one station twice, rounded to one decimal', () => {
    // hogging only: the largest magnitude reaches 24 below the top edge's mirror
    expect(diagramPoints([0, 2, 2, 6], [-360, -40, 10, 0])).toEqual([[24, 116], [181.3, 75.1], [181.3, 68.7], [496, 70]])
  })
})

describe('steel marks', () => {
  it.each([
    [16.7, 16.7, true],
    [16.8, 16.7, false],
    [0, 16.7, true],
  ])('deflection %s against %s passes: %s', (defl, limit, ok) => {
    expect(deflectionPasses(defl, limit)).toBe(ok)
  })

  it.each([
    [1, true],
    [1.02, false],
    [0.4, true],
  ])('moment ratio %s passes: %s', (ratio, ok) => {
    expect(momentPasses(ratio)).toBe(ok)
  })
})
