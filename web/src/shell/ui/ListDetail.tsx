// Master/detail: two panes from WIDE_LAYOUT_MIN, the list alone with the detail as a dialog below it.
import { Button, Empty, Modal, Spin } from 'antd'
import { CloseOutlined } from '@ant-design/icons'
import {
  createContext,
  Fragment,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react'
import './ui.css'

export const WIDE_LAYOUT_MIN = 1280

export type RowId = string | number

const InPaneContext = createContext(false)

/** True inside the detail pane of a wide ListDetail. */
export function useInPane(): boolean {
  return useContext(InPaneContext)
}

function queryMatches(query: string): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches
  } catch {
    return false
  }
}

/** Live `(min-width: px)` media query, re-read on its change events and on window resize. */
export function useMinWidth(px: number): boolean {
  const query = `(min-width: ${px}px)`
  const [matches, setMatches] = useState(() => queryMatches(query))
  useEffect(() => {
    const update = () => setMatches(queryMatches(query))
    update()
    let list: MediaQueryList | null = null
    try {
      list = typeof window.matchMedia === 'function' ? window.matchMedia(query) : null
    } catch {
      list = null
    }
    list?.addEventListener?.('change', update)
    window.addEventListener('resize', update)
    return () => {
      list?.removeEventListener?.('change', update)
      window.removeEventListener('resize', update)
    }
  }, [query])
  return matches
}

export function useWideLayout(): boolean {
  return useMinWidth(WIDE_LAYOUT_MIN)
}

export interface ListRowProps {
  'data-ld-id': string
  className?: string
}

/** Spread onto a list item or table row: marks the row for keyboard moves and selection. */
export function listRowProps(id: RowId, selected: RowId | null | undefined): ListRowProps {
  return id === selected ? { 'data-ld-id': String(id), className: 'qel-ld-selected' } : { 'data-ld-id': String(id) }
}

/** The neighbour of `selected` in `ids` (no wrap-around); the first or last id when nothing is selected. */
export function adjacentId(ids: readonly RowId[], selected: RowId | null | undefined, step: 1 | -1): RowId | undefined {
  if (ids.length === 0) return undefined
  const at = selected == null ? -1 : ids.indexOf(selected)
  if (at < 0) return step > 0 ? ids[0] : ids[ids.length - 1]
  return ids[Math.min(ids.length - 1, Math.max(0, at + step))]
}

const TYPING_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT'])
const OVERLAY_SELECTOR =
  '.ant-modal-wrap, .ant-modal, [role="dialog"], .ant-select-dropdown, .ant-picker-dropdown, .ant-popover'

/** Keys typed into a field or inside an open overlay are not list navigation. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || !(target instanceof Element)) return false
  if (TYPING_TAGS.has(target.tagName)) return true
  if ((target as HTMLElement).isContentEditable) return true
  if (target.closest('[contenteditable]:not([contenteditable="false"])')) return true
  return target.closest(OVERLAY_SELECTOR) !== null
}

export const MIN_GRID_HEIGHT = 420

/** Height of the two-pane grid: the rest of the window below it, less 24 px, never under 420 px. */
export function listDetailHeight(innerHeight: number, top: number): number {
  return Math.max(MIN_GRID_HEIGHT, innerHeight - Math.max(0, top) - 24)
}

function cssEscape(value: string): string {
  if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') return CSS.escape(value)
  return value.replace(/["\\]/g, '\\$&')
}

export interface ListDetailProps {
  list: ReactNode
  detail?: ReactNode
  ids: readonly RowId[]
  selected?: RowId | null
  onSelect: (id: RowId | null) => void
  placeholder?: ReactNode
}

export function ListDetail({ list, detail, ids, selected, onSelect, placeholder }: ListDetailProps) {
  const wide = useWideLayout()
  const gridRef = useRef<HTMLDivElement>(null)
  const [height, setHeight] = useState<number>()
  const latest = useRef({ ids, selected, onSelect })
  latest.current = { ids, selected, onSelect }

  useLayoutEffect(() => {
    if (!wide) return
    const measure = () => {
      const grid = gridRef.current
      if (!grid) return
      setHeight(listDetailHeight(window.innerHeight, grid.getBoundingClientRect().top))
    }
    measure()
    window.addEventListener('resize', measure)
    return () => window.removeEventListener('resize', measure)
  }, [wide])

  useEffect(() => {
    if (!wide) return
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return
      if (isTypingTarget(event.target)) return
      const { ids: rows, selected: current, onSelect: select } = latest.current
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const next = adjacentId(rows, current, event.key === 'ArrowDown' ? 1 : -1)
        if (next !== undefined && next !== current) {
          event.preventDefault()
          select(next)
        }
      } else if (event.key === 'Escape' && current != null) {
        select(null)
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [wide])

  useEffect(() => {
    if (!wide || selected == null) return
    const row = gridRef.current?.querySelector(`[data-ld-id="${cssEscape(String(selected))}"]`)
    row?.scrollIntoView?.({ block: 'nearest' })
  }, [wide, selected])

  if (!wide) {
    return (
      <>
        {list}
        {detail}
      </>
    )
  }

  const hasDetail = detail !== undefined && detail !== null && detail !== false
  return (
    <div className="qel-ld-grid" ref={gridRef} style={height === undefined ? undefined : { height }}>
      <div className="qel-ld-list">{list}</div>
      <div className="qel-ld-detail">
        {hasDetail ? (
          <InPaneContext.Provider value={true}>
            <Fragment key={selected == null ? '' : String(selected)}>{detail}</Fragment>
          </InPaneContext.Provider>
        ) : (
          <div className="qel-ld-empty">
            <Empty
              image={Empty.PRESENTED_IMAGE_SIMPLE}
              description={
                <>
                  {placeholder ?? 'یک مورد را از فهرست انتخاب کنید'}
                  <br />
                  <span className="qel-ld-hint">↑ ↓ برای جابه‌جایی · Esc برای بستن</span>
                </>
              }
            />
          </div>
        )}
      </div>
    </div>
  )
}

export interface DetailPaneProps {
  title?: ReactNode
  /** Width of the dialog form. */
  width?: number | string
  onClose: () => void
  footer?: ReactNode
  loading?: boolean
  children?: ReactNode
}

/** The detail's frame: a pane inside a wide ListDetail, a dialog elsewhere. */
export function DetailPane({ title, width, onClose, footer, loading = false, children }: DetailPaneProps) {
  const inPane = useInPane()
  const titleId = useId()
  if (!inPane) {
    return (
      <Modal open title={title} width={width} footer={footer ?? null} loading={loading} onCancel={onClose}>
        {children}
      </Modal>
    )
  }
  const textTitle = typeof title === 'string'
  return (
    <section className="qel-dp" aria-labelledby={textTitle ? titleId : undefined}>
      <div className="qel-dp-head">
        <div className="qel-dp-title" id={titleId}>
          {title}
        </div>
        <Button type="text" size="small" icon={<CloseOutlined />} aria-label="بستن" onClick={onClose} />
      </div>
      <div className="qel-dp-body">
        {loading ? (
          <div className="qel-dp-spin">
            <Spin />
          </div>
        ) : (
          children
        )}
      </div>
      {footer != null && footer !== false ? <div className="qel-dp-foot">{footer}</div> : null}
    </section>
  )
}
