import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { EstimatePage, type EstimateCatalog, type EstimateSheet } from './EstimatePage'

// jsdom has no ResizeObserver; the tabs measure themselves with one
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const CATALOG: EstimateCatalog = {
  elements: [{ key: 'slab', title: 'دال بتنی', group: 'سازهٔ بتنی', inputs: [{ key: 'length', label: 'طول', unit: 'm', default: 5 }, { key: 'width', label: 'عرض', unit: 'm', default: 4 }] }],
  groups: ['سازهٔ بتنی'],
  prices: { concrete: { desc: 'بتن', unit: 'm³', price: 100, ref: '', date: '' } },
  assumptions: { rebar_kg_per_m3: { label: 'میلگرد در مترمکعب', unit: 'kg/m³', value: 100 } },
  factors: { profit: { label: 'سود', value: 1 } },
}

const SHEET: EstimateSheet = {
  id: '3',
  title: 'فاز ۱',
  items: [{ id: '9', element_key: 'slab', title: 'دال بتنی', group: 'سازهٔ بتنی', inputs: { length: 5 }, quantities: [], costs: [], total: 0 }],
  subtotal: 0,
  factor_multiplier: 1,
  total: 0,
}

function mount() {
  vi.spyOn(api, 'estimateCatalog').mockResolvedValue(CATALOG)
  vi.spyOn(api, 'estimateSheets').mockResolvedValue([{ id: '3', title: 'فاز ۱' }])
  vi.spyOn(api, 'estimateSheet').mockResolvedValue(SHEET)
  vi.spyOn(api, 'estimateMaterials').mockResolvedValue({ rows: [] })
  renderRoutes('/p/7/estimate', <Route path="/p/:projectId/estimate" element={<EstimatePage />} />)
}

function leave(label: string, text: string) {
  const box = screen.getByLabelText(label)
  fireEvent.change(box, { target: { value: text } })
  fireEvent.blur(box)
}

describe('estimate boxes', () => {
  it('two quick saves of one line: the second carries the first', async () => {
    mount()
    await screen.findByLabelText('طول', {}, { timeout: 10_000 })
    const update = vi.spyOn(api, 'updateEstimateLine').mockResolvedValue({})
    await act(async () => leave('طول', '6'))
    await act(async () => leave('عرض', '3'))
    expect(update).toHaveBeenNthCalledWith(1, '7', '3', '9', { inputs: { length: 6 } })
    expect(update).toHaveBeenNthCalledWith(2, '7', '3', '9', { inputs: { length: 6, width: 3 } })
    // leaving a box at its stored (or default) value sends nothing
    await act(async () => leave('عرض', '3'))
    expect(update).toHaveBeenCalledTimes(2)
  }, 20_000)

  it('the assumption box takes "1,000"; a failed factor save says so', async () => {
    mount()
    await act(async () => fireEvent.click(await screen.findByText('قیمت‌ها و مفروضات', {}, { timeout: 10_000 })))
    const assumption = vi.spyOn(api, 'setEstimateAssumption').mockResolvedValue({})
    await act(async () => leave('میلگرد در مترمکعب', '1,000'))
    expect(assumption).toHaveBeenCalledWith('7', 'rebar_kg_per_m3', 1000)
    vi.spyOn(api, 'setEstimateFactor').mockRejectedValue(new Error('x'))
    await act(async () => leave('سود', '1.1'))
    await waitFor(() => expect(screen.getByText(/ذخیره نشد/)).toBeTruthy())
  }, 20_000)
})
