import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { ConfigProvider } from 'antd'
import { useState } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { JalaliInput } from './JalaliInput'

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
  vi.useRealTimers()
})

// A form that keeps the value, as the field expects.
function Form({ initial = null, seen }: { initial?: string | null; seen: (string | null)[] }) {
  const [value, setValue] = useState<string | null>(initial)
  return (
    <>
      <JalaliInput
        value={value}
        onChange={(v) => {
          seen.push(v)
          setValue(v)
        }}
      />
      <output data-testid="value">{value ?? ''}</output>
      <button type="button" onClick={() => setValue('2026-03-21')}>
        load
      </button>
    </>
  )
}

function field(): HTMLInputElement {
  return screen.getByRole('textbox') as HTMLInputElement
}

function typeText(text: string) {
  fireEvent.change(field(), { target: { value: text } })
}

describe('typed text', () => {
  const cases: [string, string | null][] = [
    ['1405/4/16', '2026-07-07'],
    ['۱۴۰۵/۰۴/۱۶', '2026-07-07'],
    ['١٤٠٥/٠٤/١٦', '2026-07-07'],
    ['1405-04-16', '2026-07-07'],
    ['1405 4 16', '2026-07-07'],
    ['  1405/04/16  ', '2026-07-07'],
    ['1405/13/01', null],
    ['1299/01/01', null],
    ['1501/01/01', null],
    ['1405/04', null],
    ['1405/04/16/1', null],
    ['1405/07/31', null],
    ['1403/12/30', '2025-03-20'],
    ['1404/12/30', null],
  ]
  it.each(cases)('%j gives %j', (text, expected) => {
    const seen: (string | null)[] = []
    render(<Form seen={seen} />)
    typeText(text)
    expect(seen).toEqual([expected])
    expect(field().value).toBe(text)
    const input = field().closest('.ant-input-affix-wrapper')
    expect(input?.classList.contains('ant-input-status-error')).toBe(expected === null)
    if (expected === null) {
      expect(screen.getByText('تاریخ شمسی نامعتبر است')).toBeTruthy()
      expect(screen.queryByText(/میلادی:/)).toBeNull()
    } else {
      expect(screen.getByText(/میلادی:/).textContent).toBe(`میلادی: ${expected}`)
      expect(screen.queryByText('تاریخ شمسی نامعتبر است')).toBeNull()
    }
  })

  it('clearing passes nothing and removes the hint line', () => {
    const seen: (string | null)[] = []
    render(<Form seen={seen} />)
    typeText('1405/4/16')
    typeText('')
    expect(seen).toEqual(['2026-07-07', null])
    expect(screen.queryByText(/میلادی:/)).toBeNull()
    expect(screen.queryByText('تاریخ شمسی نامعتبر است')).toBeNull()
    expect(field().closest('.ant-input-status-error')).toBeNull()
  })

  it('shows no hint without showHint', () => {
    render(<JalaliInput value={null} showHint={false} onChange={() => {}} />)
    typeText('1405/4/16')
    expect(screen.queryByText(/میلادی:/)).toBeNull()
    typeText('x')
    expect(screen.queryByText('تاریخ شمسی نامعتبر است')).toBeNull()
  })
})

describe('value from outside', () => {
  it('shows a loaded value with two-digit month and day in Persian digits', () => {
    render(<Form initial="2026-07-07" seen={[]} />)
    expect(field().value).toBe('۱۴۰۵/۰۴/۱۶')
    expect(field().placeholder).toBe('مثلاً ۱۴۰۵/۰۴/۱۶')
    fireEvent.click(screen.getByText('load'))
    expect(field().value).toBe('۱۴۰۵/۰۱/۰۱')
  })

  it('keeps the user’s own writing when the value agrees with it', () => {
    render(<Form seen={[]} />)
    typeText('1405/4/16')
    expect(screen.getByTestId('value').textContent).toBe('2026-07-07')
    expect(field().value).toBe('1405/4/16')
  })
})

describe('calendar', () => {
  function openCalendar(): HTMLElement {
    fireEvent.click(field())
    return screen.getByTestId('jalali-calendar')
  }
  function title(cal: HTMLElement): string {
    return within(cal).getByText(/ ۱۴/).textContent ?? ''
  }

  it('opens on the current month with today outlined', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 6, 7, 12, 0, 0))
    render(<Form seen={[]} />)
    const cal = openCalendar()
    expect(title(cal)).toBe('تیر ۱۴۰۵')
    const today = cal.querySelector<HTMLButtonElement>('[data-day="16"]')!
    expect(today.textContent).toBe('۱۶')
    expect(today.style.borderColor).not.toBe('transparent')
    expect(today.style.background).toBe('transparent')
    expect(cal.querySelector<HTMLButtonElement>('[data-day="15"]')!.style.borderColor).toBe('transparent')
    // Tir 1405 begins on a Monday: Saturday and Sunday are empty.
    const firstWeek = cal.querySelectorAll('tbody tr')[0]!.querySelectorAll('td')
    expect(firstWeek[0]!.textContent).toBe('')
    expect(firstWeek[1]!.textContent).toBe('')
    expect(firstWeek[2]!.textContent).toBe('۱')
    expect(Array.from(cal.querySelectorAll('th')).map((th) => th.textContent)).toEqual(['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج'])
  })

  it('opens on a typed date with that day filled', () => {
    render(<Form seen={[]} />)
    typeText('1403/12/30')
    const cal = openCalendar()
    expect(title(cal)).toBe('اسفند ۱۴۰۳')
    const day = cal.querySelector<HTMLButtonElement>('[data-day="30"]')!
    expect(day.style.background).not.toBe('transparent')
  })

  it.each([
    ['1405/01/10', 'سال قبل', 'فروردین ۱۴۰۴'],
    ['1404/12/05', 'ماه بعد', 'فروردین ۱۴۰۵'],
    ['1405/01/10', 'ماه قبل', 'اسفند ۱۴۰۴'],
    ['1404/12/05', 'سال بعد', 'اسفند ۱۴۰۵'],
  ])('from %s, %s shows %s', (typed, label, expected) => {
    render(<Form seen={[]} />)
    typeText(typed)
    const cal = openCalendar()
    fireEvent.click(within(cal).getByRole('button', { name: label }))
    expect(title(cal)).toBe(expected)
  })

  it('picking a day fills the field, passes the day on and closes', async () => {
    const seen: (string | null)[] = []
    // without motion the closed popover is removed at once
    render(
      <ConfigProvider theme={{ token: { motion: false } }}>
        <Form seen={seen} />
      </ConfigProvider>,
    )
    typeText('1405/01/10')
    const cal = openCalendar()
    fireEvent.click(within(cal).getByRole('button', { name: 'ماه بعد' }))
    fireEvent.click(cal.querySelector('[data-day="31"]')!)
    expect(seen).toEqual(['2026-03-30', '2026-05-21'])
    expect(field().value).toBe('۱۴۰۵/۰۲/۳۱')
    await act(async () => {})
    expect(screen.queryByTestId('jalali-calendar')).toBeNull()
  })

  it('has a labelled calendar button at the end of the field', () => {
    render(<Form seen={[]} />)
    const icon = screen.getByRole('button', { name: 'باز کردن تقویم' })
    expect(icon.style.cursor).toBe('pointer')
    expect(field().inputMode).toBe('numeric')
  })
})
