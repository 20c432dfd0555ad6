import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { lowestIds, priceRange, submitEnquiry, type QuotationItem } from './QuotationsPage'

afterEach(() => vi.restoreAllMocks())

const item = (id: string, amount: number): QuotationItem => ({ id, vendor_name: 'v' + id, amount })

describe('offers', () => {
  it('every offer at the lowest amount is marked, none when alone', () => {
    expect([...lowestIds([item('1', 1_000_000), item('2', 2_000_000), item('3', 1_000_000)])]).toEqual(['1', '3'])
    expect(lowestIds([item('1', 5)]).size).toBe(0)
  })

  it('the price range shows one amount when lowest and highest agree', () => {
    expect(priceRange({ min_amount: 1000, max_amount: 1000 })).toBe('۱٬۰۰۰ ریال')
    expect(priceRange({ min_amount: 1000, max_amount: 2500 })).toBe('۱٬۰۰۰ ریال — ۲٬۵۰۰ ریال')
    expect(priceRange({ min_amount: null, max_amount: null })).toBe('—')
  })
})

describe('creating an enquiry', () => {
  it('uploads one file at a time and stops at a refused one, creating nothing', async () => {
    const presign = vi.spyOn(api, 'quotationPresign').mockImplementation(async (_p, name) => ({
      url: 'http://s/' + String(name),
      key: 'k-' + String(name),
      content_type: 'application/pdf',
    }))
    const create = vi.spyOn(api, 'createQuotation').mockResolvedValue({ id: '1' })
    const put = vi.fn(async (url: string, _init: { method: string, headers: Record<string, string> }) => ({ ok: !url.endsWith('b.pdf'), status: url.endsWith('b.pdf') ? 403 : 200 }))
    const a = new File(['a'], 'a.pdf')
    const b = new File(['b'], 'b.pdf')
    const form = {
      title: 'میلگرد',
      kind: 'purchase' as const,
      offers: [{ vendor_name: 'الف', amount: 10, file: a }, { vendor_name: 'ب', amount: 20, file: b }],
    }
    await expect(submitEnquiry('7', form, put)).rejects.toThrow('آپلودِ «b.pdf» ناموفق بود (403)')
    expect(put).toHaveBeenCalledTimes(2)
    expect(put.mock.calls[0]?.[1]).toMatchObject({ method: 'PUT', headers: { 'Content-Type': 'application/pdf' } })
    expect(create).not.toHaveBeenCalled()

    put.mockImplementation(async (_url: string, _init: unknown) => ({ ok: true, status: 200 }))
    await submitEnquiry('7', form, put)
    expect(presign).toHaveBeenCalledWith('7', 'a.pdf', 1)
    expect(create).toHaveBeenCalledWith('7', {
      title: 'میلگرد',
      kind: 'purchase',
      items: [
        { vendor_name: 'الف', amount: 10, media_key: 'k-a.pdf', file_name: 'a.pdf' },
        { vendor_name: 'ب', amount: 20, media_key: 'k-b.pdf', file_name: 'b.pdf' },
      ],
    })
  })
})
