import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import {
  adjacentId,
  DetailPane,
  isTypingTarget,
  ListDetail,
  listDetailHeight,
  listRowProps,
  useInPane,
  type RowId,
} from './ListDetail'

let width = 1280

function setWidth(px: number) {
  width = px
  act(() => {
    window.dispatchEvent(new Event('resize'))
  })
}

beforeAll(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
  window.matchMedia = (query: string) => {
    const min = /min-width:\s*(\d+)px/.exec(query)
    return {
      matches: min ? width >= Number(min[1]) : false,
      media: query,
      onchange: null,
      addEventListener() {},
      removeEventListener() {},
      addListener() {},
      removeListener() {},
      dispatchEvent: () => false,
    } as MediaQueryList
  }
})

afterEach(() => {
  cleanup()
  width = 1280
})

describe('adjacentId', () => {
  const ids = ['a', 'b', 'c']
  const cases: [string, RowId[], RowId | null, 1 | -1, RowId | undefined][] = [
    ['no ids', [], 'a', 1, undefined],
    ['nothing selected, down', ids, null, 1, 'a'],
    ['nothing selected, up', ids, null, -1, 'c'],
    ['selection not in the list, down', ids, 'z', 1, 'a'],
    ['selection not in the list, up', ids, 'z', -1, 'c'],
    ['next', ids, 'a', 1, 'b'],
    ['previous', ids, 'b', -1, 'a'],
    ['last stays last', ids, 'c', 1, 'c'],
    ['first stays first', ids, 'a', -1, 'a'],
    ['ids compared as they are', [1, 2, 3], '2', 1, 1],
    ['numeric ids', [1, 2, 3], 2, 1, 3],
  ]
  it.each(cases)('%s', (_name, list, selected, step, expected) => {
    expect(adjacentId(list, selected, step)).toBe(expected)
  })
})

describe('listDetailHeight', () => {
  const cases: [number, number, number][] = [
    [900, 100, 776],
    [500, 200, 420],
    [800, -300, 776],
    [444, 0, 420],
    [445, 0, 421],
  ]
  it.each(cases)('window %i, grid top %i -> %i', (inner, top, expected) => {
    expect(listDetailHeight(inner, top)).toBe(expected)
  })
})

describe('listRowProps', () => {
  it('marks the row and the selected one', () => {
    expect(listRowProps('7', '7')).toEqual({ 'data-ld-id': '7', className: 'qel-ld-selected' })
    expect(listRowProps(7, '7')).toEqual({ 'data-ld-id': '7' })
    expect(listRowProps('7', null)).toEqual({ 'data-ld-id': '7' })
  })
})

describe('isTypingTarget', () => {
  it.each([
    ['<input>', 'input', true],
    ['<textarea>', 'textarea', true],
    ['<select>', 'select', true],
    ['<div contenteditable>', 'div[contenteditable]', true],
    ['a button in an open dialog', '.ant-modal-wrap button', true],
    ['an option of a select drop-down', '.ant-select-dropdown div', true],
    ['a cell of a date-picker drop-down', '.ant-picker-dropdown td', true],
    ['a button in a popover', '.ant-popover button', true],
    ['a list row', 'li.row', false],
  ])('%s', (_name, selector, expected) => {
    document.body.innerHTML = `
      <input><textarea></textarea><select></select><div contenteditable="true"></div>
      <div class="ant-modal-wrap"><button></button></div>
      <div class="ant-select-dropdown"><div></div></div>
      <div class="ant-picker-dropdown"><table><tr><td></td></tr></table></div>
      <div class="ant-popover"><button></button></div>
      <ul><li class="row"></li></ul>`
    expect(isTypingTarget(document.querySelector(selector))).toBe(expected)
    document.body.innerHTML = ''
  })
})

function Page({ initial = null, detail = true }: { initial?: string | null; detail?: boolean }) {
  const ids = ['a', 'b', 'c']
  const [selected, setSelected] = useState<RowId | null>(initial)
  return (
    <ListDetail
      ids={ids}
      selected={selected}
      onSelect={setSelected}
      list={
        <div>
          <input aria-label="جستجو" />
          <ul>
            {ids.map((id) => (
              <li key={id} {...listRowProps(id, selected)} onClick={() => setSelected(id)}>
                ردیف {id}
              </li>
            ))}
          </ul>
        </div>
      }
      detail={
        detail && selected != null ? (
          <DetailPane title={`جزئیات ${selected}`} onClose={() => setSelected(null)}>
            <Probe />
          </DetailPane>
        ) : null
      }
    />
  )
}

function Probe() {
  const inPane = useInPane()
  const [typed, setTyped] = useState('')
  return (
    <div>
      <span data-testid="in-pane">{String(inPane)}</span>
      <input aria-label="یادداشت" value={typed} onChange={(e) => setTyped(e.target.value)} />
    </div>
  )
}

function selectedRow(): string | null {
  return document.querySelector('.qel-ld-selected')?.getAttribute('data-ld-id') ?? null
}

function key(name: string, init: KeyboardEventInit = {}, target: EventTarget = window): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })
  act(() => {
    target.dispatchEvent(event)
  })
  return event
}

describe('ListDetail', () => {
  it('at 1280 px shows the detail in the pane, at 1279 px in a dialog', () => {
    render(<Page initial="b" />)
    expect(document.querySelector('.qel-ld-grid')).not.toBeNull()
    expect(screen.getByTestId('in-pane').textContent).toBe('true')
    expect(screen.getByRole('region', { name: 'جزئیات b' })).toBeTruthy()
    expect(document.querySelector('.ant-modal')).toBeNull()

    setWidth(1279)
    expect(document.querySelector('.qel-ld-grid')).toBeNull()
    expect(screen.getByTestId('in-pane').textContent).toBe('false')
    expect(document.querySelector('.ant-modal')).not.toBeNull()
    expect(screen.getByRole('dialog')).toBeTruthy()
  })

  it('shows the placeholder and the keyboard hint without a detail', () => {
    render(<Page />)
    expect(screen.getByText('یک مورد را از فهرست انتخاب کنید')).toBeTruthy()
    expect(screen.getByText('↑ ↓ برای جابه‌جایی · Esc برای بستن')).toBeTruthy()
  })

  it('moves with the arrows without wrapping and clears with Escape', () => {
    render(<Page />)
    expect(key('ArrowDown').defaultPrevented).toBe(true)
    expect(selectedRow()).toBe('a')
    key('ArrowDown')
    key('ArrowDown')
    expect(selectedRow()).toBe('c')
    const atEnd = key('ArrowDown')
    expect(selectedRow()).toBe('c')
    expect(atEnd.defaultPrevented).toBe(false)
    key('Escape')
    expect(selectedRow()).toBeNull()
    expect(key('ArrowUp').defaultPrevented).toBe(true)
    expect(selectedRow()).toBe('c')
  })

  it('ignores keys typed in fields, with modifiers, or already handled', () => {
    render(<Page initial="b" />)
    key('ArrowDown', {}, screen.getByLabelText('جستجو'))
    key('ArrowDown', { ctrlKey: true })
    key('ArrowDown', { altKey: true })
    key('ArrowDown', { metaKey: true })
    const handled = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true })
    handled.preventDefault()
    act(() => {
      window.dispatchEvent(handled)
    })
    key('Escape', {}, screen.getByLabelText('یادداشت'))
    expect(selectedRow()).toBe('b')
  })

  it('has no keyboard handling while narrow', () => {
    width = 1000
    render(<Page />)
    key('ArrowDown')
    expect(selectedRow()).toBeNull()
  })

  it('mounts a fresh detail for another row', () => {
    render(<Page initial="a" />)
    fireEvent.change(screen.getByLabelText('یادداشت'), { target: { value: 'نیمه‌کاره' } })
    key('ArrowDown')
    expect(screen.getByRole('region', { name: 'جزئیات b' })).toBeTruthy()
    expect((screen.getByLabelText('یادداشت') as HTMLInputElement).value).toBe('')
  })

  it('scrolls the selected row into view', () => {
    const scrolled: string[] = []
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-ld-id') ?? '')
    }
    render(<Page initial="a" />)
    key('ArrowDown')
    expect(scrolled).toEqual(['a', 'b'])
  })

  it('sizes the grid to the window on resize, never under 420 px', () => {
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ top: 200 } as DOMRect)
    window.innerHeight = 900
    render(<Page />)
    const grid = document.querySelector<HTMLElement>('.qel-ld-grid')!
    expect(grid.style.height).toBe('676px')
    window.innerHeight = 500
    setWidth(1300)
    expect(grid.style.height).toBe('420px')
    rect.mockRestore()
  })

  it('closes the pane through its labelled close button', () => {
    render(<Page initial="c" />)
    fireEvent.click(screen.getByRole('button', { name: 'بستن' }))
    expect(selectedRow()).toBeNull()
    expect(screen.getByText('یک مورد را از فهرست انتخاب کنید')).toBeTruthy()
  })
})
