import { describe, expect, it } from 'vitest'
import type { DeviceRow } from '../data/offlineHooks'
import { overlayMachines, type Equipment } from './EquipmentPage'
import { itemBody } from './WarehouseRegisterTab'
import { withItemDefaults, type InventoryItem } from './warehouseTypes'

describe('itemBody', () => {
  it('sends a cleared choice as null, so that an edit clears it', () => {
    const body = itemBody({ name: 'داربست', group: undefined, owner: 'company', condition: undefined, min_stock: 0 })
    expect(body).toMatchObject({ name: 'داربست', group: null, condition: null, owner: 'company', min_stock: 0 })
    expect(Object.keys(body)).toHaveLength(12)
  })

  it('keeps the consignor only for consigned goods', () => {
    expect(itemBody({ name: 'جک', owner: 'AM', consignor: 'پیمانکار نما' }).consignor).toBe('پیمانکار نما')
    expect(itemBody({ name: 'جک', owner: 'company', consignor: 'پیمانکار نما' }).consignor).toBeNull()
  })
})

describe('withItemDefaults', () => {
  const items = [{ id: 'a', name: 'سیمان تیپ ۲', unit: 'کیسه', _pending: false }] as DeviceRow<InventoryItem>[]
  type Values = { item_id?: string; item_name?: string; unit?: string }
  it.each<[Values, string | undefined, string | undefined]>([
    [{ item_id: 'a' }, 'سیمان تیپ ۲', 'کیسه'],
    [{ item_id: 'a', item_name: ' سیمان سفید ', unit: 'تن' }, 'سیمان سفید', 'تن'],
    [{ item_name: 'گچ' }, 'گچ', undefined],
    [{ item_id: 'gone' }, undefined, undefined],
  ])('%o', (values, name, unit) => {
    const out = withItemDefaults(values, items, true)
    expect(out.item_name).toBe(name)
    expect(out.unit).toBe(unit)
  })
})

describe('overlayMachines', () => {
  const server: Equipment[] = [
    { id: 'm1', name: 'لودر', status: 'active', totals: { hours: 6 } },
    { id: 'm2', name: 'بیل', status: 'active' },
  ]
  it('lays the device records over the list by id, new ones at the end', () => {
    const device = [
      { id: 'm1', name: 'لودر', status: 'repair', _pending: true },
      { id: 'm3', name: 'جرثقیل', status: 'active', _pending: true },
    ] as DeviceRow<Equipment>[]
    expect(overlayMachines(server, device).map((m) => [m.id, m.status, m.totals?.hours])).toEqual([
      ['m1', 'repair', 6],
      ['m2', 'active', undefined],
      ['m3', 'active', undefined],
    ])
  })
})
