// The site store's records and the small display helpers its tabs share.
import { toPersianDigits } from '../data/jalali'
import { formatNumberText } from '../shell/ui'
import type { DeviceRow } from '../data/offlineHooks'

export interface InventoryItem {
  id: string
  name: string
  unit?: string | null
  group?: string | null
  owner?: string | null
  consignor?: string | null
  source?: string | null
  condition?: string | null
  location?: string | null
  custodian?: string | null
  min_stock?: number | null
  tracking_code?: string | null
  note?: string | null
}

export interface OtherUnit {
  unit: string
  in: number
  out: number
}

/** A register row: an item with what the server works out, or goods with movements and no item. */
export interface RegisterRow extends Partial<InventoryItem> {
  name: string
  code?: number | null
  /** The unit the stock is in: the item's own, else its first movement's. */
  stock_unit?: string | null
  group_label?: string | null
  owner_label?: string | null
  condition_label?: string | null
  total_in?: number | null
  total_out?: number | null
  stock?: number | null
  alert?: boolean
  first_in_on?: string | null
  ambiguous?: boolean
  other_units?: OtherUnit[]
}

export interface RegisterAnswer {
  items: RegisterRow[]
  unregistered: RegisterRow[]
}

export interface MaterialMovement {
  id: string
  item_id?: string | null
  item_name?: string | null
  direction: 'in' | 'out'
  qty: number
  unit?: string | null
  occurred_on: string
  note?: string | null
  exit_kind?: string | null
  exit_kind_label?: string | null
  handed_to?: string | null
  handed_by?: string | null
  receiver_ok?: boolean
  source?: string | null
  supplier?: string | null
  receipt_no?: string | null
  received_by?: string | null
  storekeeper_ok?: boolean
}

export const PENDING_TOOLTIP = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود'
export const SAVE_FAILED_LABEL = 'ثبت انجام نشد'

export function textOrDash(value: unknown): string {
  return value === undefined || value === null || value === '' ? '—' : String(value)
}

/** A quantity in Persian digits; "—" when absent or empty (0 stays 0). */
export function qtyText(value: number | string | null | undefined): string {
  if (value === undefined || value === null || value === '') return '—'
  return typeof value === 'number' ? formatNumberText(value) : toPersianDigits(value)
}

/** The device's items as choices by name, searchable. */
export function itemOptions(items: readonly DeviceRow<InventoryItem>[]) {
  return items
    .filter((i) => typeof i.name === 'string' && i.name !== '')
    .map((i) => ({ value: i.id, label: i.name }))
}

export const searchByLabel = {
  filterOption: (typed: string, option?: { label?: unknown }) => String(option?.label ?? '').includes(typed),
}

/** The typed name, else the chosen item's, and likewise the unit (when asked), looked up on the device. */
export function withItemDefaults<T extends { item_id?: string | null; item_name?: string | null; unit?: string | null }>(
  values: T,
  items: readonly DeviceRow<InventoryItem>[],
  withUnit: boolean,
): T {
  const chosen = values.item_id ? items.find((i) => i.id === values.item_id) : undefined
  const typed = values.item_name?.trim()
  const out = { ...values, item_name: typed ? typed : (chosen?.name ?? values.item_name) }
  if (withUnit) {
    const unit = values.unit?.trim()
    out.unit = unit ? unit : (chosen?.unit ?? values.unit)
  }
  return out
}
