import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { createMemoryRouter, MemoryRouter, RouterProvider, useLocation } from 'react-router'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { RING_CIRCUMFERENCE } from './GradientHeader'
import {
  BackButton,
  BrandBadge,
  CompletenessRing,
  FeedbackButton,
  GradientHeader,
  KpiCard,
  LogoMark,
  MetricGrid,
  MetricTile,
  NeedsInternetBanner,
  OfflineBanner,
  Pill,
} from './index'

beforeAll(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('MetricTile', () => {
  it('looks empty at 0 even with a tone', () => {
    const { container } = render(<MetricTile item={{ label: 'حادثه', value: 0, tone: 'danger', icon: <i>!</i> }} />)
    const tile = container.querySelector<HTMLElement>('.qel-metric')!
    expect(tile.classList.contains('qel-metric--empty')).toBe(true)
    expect(tile.querySelector('.qel-metric-bar')).toBeNull()
    expect(container.innerHTML).not.toContain('--qel-danger')
    expect(tile.querySelector('.qel-metric-value')!.textContent).toBe('!۰')
  })

  it('shows a tone with its bar, background and coloured value', () => {
    const { container } = render(<MetricTile item={{ label: 'حادثه', value: 12, tone: 'danger' }} />)
    const tile = container.querySelector<HTMLElement>('.qel-metric')!
    expect(tile.classList.contains('qel-metric--empty')).toBe(false)
    expect(tile.style.background).toBe('var(--qel-danger-bg)')
    expect(tile.querySelector<HTMLElement>('.qel-metric-bar')!.style.background).toBe('var(--qel-danger)')
    expect(tile.querySelector<HTMLElement>('.qel-metric-value')!.style.color).toBe('var(--qel-danger)')
    expect(tile.textContent).toBe('۱۲حادثه')
  })

  it('falls back to the brand accent and fill without a tone; grid lays out columns', () => {
    const { container } = render(
      <MetricGrid
        columns={2}
        items={[
          { label: 'الف', value: 3 },
          { label: 'ب', value: 0 },
        ]}
      />,
    )
    const grid = container.querySelector<HTMLElement>('.qel-metric-grid')!
    expect(grid.style.gridTemplateColumns).toBe('repeat(2, minmax(0, 1fr))')
    const [full, empty] = Array.from(grid.querySelectorAll<HTMLElement>('.qel-metric'))
    expect(full!.style.background).toBe('var(--qel-fill)')
    expect(full!.querySelector<HTMLElement>('.qel-metric-bar')!.style.background).toBe('var(--qel-brand)')
    expect(full!.querySelector<HTMLElement>('.qel-metric-value')!.style.color).toBe('')
    expect(empty!.classList.contains('qel-metric--empty')).toBe(true)
  })
})

describe('CompletenessRing', () => {
  function arcOffset(container: HTMLElement): number {
    return Number(container.querySelector('.qel-ring-arc')!.getAttribute('stroke-dashoffset'))
  }
  it.each([
    [9, 8, 0, '۹/۸'],
    [4, 8, RING_CIRCUMFERENCE / 2, '۴/۸'],
    [0, 8, RING_CIRCUMFERENCE, '۰/۸'],
    [-2, 8, RING_CIRCUMFERENCE, '-۲/۸'],
  ])('filled %i of %i', (filled, total, offset, text) => {
    const { container } = render(<CompletenessRing filled={filled} total={total} />)
    expect(arcOffset(container)).toBeCloseTo(offset, 6)
    expect(container.querySelector('.qel-ring-count')!.textContent).toBe(text)
    expect(container.querySelector('.qel-ring-word')!.textContent).toBe('بخش')
  })

  it('is a ring of radius 39 and stroke 8 in an 86 px box', () => {
    const { container } = render(<CompletenessRing filled={1} total={2} />)
    const arc = container.querySelector('.qel-ring-arc')!
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('86')
    expect(arc.getAttribute('r')).toBe('39')
    expect(arc.getAttribute('stroke-width')).toBe('8')
    expect(Number(arc.getAttribute('stroke-dasharray'))).toBeCloseTo(2 * Math.PI * 39, 6)
  })

  it('GradientHeader shows the ring only for a total above 0', () => {
    const { container, rerender } = render(<GradientHeader title="گزارش" filled={0} total={0} />)
    expect(container.querySelector('.qel-ring')).toBeNull()
    rerender(<GradientHeader title="گزارش" subtitle="امروز" pill={<Pill label="باز" tone="info" onGradient />} filled={2} total={5} />)
    expect(container.querySelector('.qel-ring')).not.toBeNull()
    expect(container.querySelector('.qel-gh-subtitle')!.textContent).toBe('امروز')
    expect(container.querySelector('.qel-pill--glass')).not.toBeNull()
  })
})

describe('KpiCard', () => {
  it('prints a number in Persian digits without grouping and a text unchanged', () => {
    render(
      <>
        <KpiCard label="کارگر" value={1250} tone="success" />
        <KpiCard label="هزینه" value="—" />
      </>,
    )
    expect(screen.getByText('۱۲۵۰').style.color).toBe('var(--qel-success)')
    expect(screen.getByText('—')).toBeTruthy()
  })

  it('links the whole tile with `to`', () => {
    render(
      <MemoryRouter>
        <KpiCard label="حضور" value={3} to="/p/1/attendance" hint="امروز" />
      </MemoryRouter>,
    )
    const link = screen.getByRole('link')
    expect(link.getAttribute('href')).toBe('/p/1/attendance')
    expect(link.className).toBe('qel-kpi qel-kpi--link')
    expect(link.textContent).toContain('امروز')
  })
})

describe('brand', () => {
  it('BrandBadge holds the mark at 88 % of its size, hidden from assistive technology', () => {
    const { container } = render(<BrandBadge size={26} />)
    const badge = container.firstElementChild as HTMLElement
    expect(badge.getAttribute('aria-hidden')).toBe('true')
    expect(badge.style.width).toBe('26px')
    expect(badge.style.background).toContain('225deg')
    expect(badge.querySelector('svg')!.getAttribute('width')).toBe('23')
    render(<BrandBadge />)
    expect(document.querySelectorAll('.qel-brand-badge')[1]!.querySelector('svg')!.getAttribute('width')).toBe('26')
  })

  it('LogoMark draws the path in a 48 x 48 view box', () => {
    const { container } = render(<LogoMark size={40} />)
    const svg = container.querySelector('svg')!
    expect(svg.getAttribute('viewBox')).toBe('0 0 48 48')
    expect(svg.getAttribute('fill')).toBe('currentColor')
    expect(svg.querySelector('path')!.getAttribute('d')).toMatch(/^M4 41\.5H40\.5V43\.5H4Z.*H11\.2Z$/)
  })
})

describe('banners', () => {
  it('OfflineBanner has its title and default description, or the given note', () => {
    const { rerender } = render(<OfflineBanner />)
    expect(screen.getByText('آفلاین — آنچه می‌بینید از آخرین همگام‌سازی روی همین دستگاه است')).toBeTruthy()
    expect(screen.getByText('ثبت‌های جدید در صف می‌مانند و با برگشتِ اینترنت ارسال می‌شوند.')).toBeTruthy()
    expect(document.querySelector('.ant-alert-warning')).not.toBeNull()
    rerender(<OfflineBanner note="فقط حضور" />)
    expect(screen.getByText('فقط حضور')).toBeTruthy()
  })

  it('NeedsInternetBanner names what needs the connection', () => {
    render(<NeedsInternetBanner what="استعلام قیمت" />)
    expect(screen.getByText('استعلام قیمت به اینترنت نیاز دارد')).toBeTruthy()
    expect(document.querySelector('.ant-alert-info')).not.toBeNull()
  })
})

function Where() {
  const location = useLocation()
  return <output data-testid="where">{`${location.pathname}|${JSON.stringify(location.state)}`}</output>
}

describe('BackButton', () => {
  function routerAt(entries: string[]) {
    return createMemoryRouter(
      [
        { path: '/', element: <Where /> },
        { path: '/org', element: <Where /> },
        {
          path: '/feedback',
          element: (
            <>
              <BackButton fallback="/org" />
              <Where />
            </>
          ),
        },
      ],
      { initialEntries: entries, initialIndex: entries.length - 1 },
    )
  }

  it('in a fresh window replaces the entry with the fallback', () => {
    vi.spyOn(window.history, 'length', 'get').mockReturnValue(1)
    const router = routerAt(['/feedback'])
    render(<RouterProvider router={router} />)
    fireEvent.click(screen.getByRole('button', { name: /بازگشت/ }))
    expect(screen.getByTestId('where').textContent).toBe('/org|null')
    // replaced: there is nothing to go back to
    expect(router.state.historyAction).toBe('REPLACE')
  })

  it('goes one step back when the window has history', () => {
    vi.spyOn(window.history, 'length', 'get').mockReturnValue(3)
    render(<RouterProvider router={routerAt(['/', '/feedback'])} />)
    fireEvent.click(screen.getByRole('button', { name: /بازگشت/ }))
    expect(screen.getByTestId('where').textContent).toBe('/|null')
  })
})

describe('FeedbackButton', () => {
  it.each([
    [false, 'icon-only with its label for assistive technology'],
    [true, 'with its label'],
  ])('labeled=%s: opens the feedback page with the current path, %s', (labeled) => {
    const onClick = vi.fn()
    const router = createMemoryRouter(
      [
        { path: '/p/:id/hse', element: <FeedbackButton labeled={labeled} onClick={onClick} /> },
        { path: '/feedback', element: <Where /> },
      ],
      { initialEntries: ['/p/12/hse'] },
    )
    render(<RouterProvider router={router} />)
    const button = screen.getByRole('button', { name: /گزارش اشکال و پیشنهاد/ })
    expect(button.textContent).toBe(labeled ? 'گزارش اشکال و پیشنهاد' : '')
    fireEvent.click(button)
    expect(onClick).toHaveBeenCalledOnce()
    expect(screen.getByTestId('where').textContent).toBe('/feedback|{"from":"/p/12/hse"}')
  })
})
