import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { ConfigProvider } from 'antd'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { CommandPalette } from './CommandPalette'

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const onNavigate = vi.fn()

function show() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } })
  // without motion a closed dialog leaves the DOM at once
  render(
    <ConfigProvider theme={{ token: { motion: false } }}>
      <QueryClientProvider client={client}>
        <input aria-label="فیلد دیگر" />
        <CommandPalette projectId="4" perms={['hse.read', 'task.read']} narrow={false} onNavigate={onNavigate} />
      </QueryClientProvider>
    </ConfigProvider>,
  )
}

const ctrlK = (target: Element | Window = window) =>
  act(() => {
    // key "ل" is what the K key types under a Persian layout
    fireEvent.keyDown(target, { key: 'ل', code: 'KeyK', ctrlKey: true })
  })
const field = () => screen.getByRole('combobox')
const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent ?? null

let projects: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  onNavigate.mockReset()
  projects = vi.spyOn(api, 'projects').mockResolvedValue([
    { id: 4, name: 'برج یاس' },
    { id: 9, name: 'پل شمالی' },
  ])
})

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('CommandPalette', () => {
  it('Ctrl+K by key code toggles it, also from inside a text field', async () => {
    show()
    expect(projects).not.toHaveBeenCalled()
    await ctrlK(screen.getByRole('textbox', { name: 'فیلد دیگر' }))
    expect(await screen.findByRole('listbox')).toBeTruthy()
    await waitFor(() => expect(projects).toHaveBeenCalledTimes(1))
    await ctrlK(field())
    await waitFor(() => expect(screen.queryByRole('combobox')).toBeNull())
  })

  it('moves the highlight within the rows and opens the highlighted one', async () => {
    show()
    await ctrlK()
    await screen.findByText('پل شمالی')
    fireEvent.change(field(), { target: { value: 'پروژه' } })
    // label matches first, then projects by their hint
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['همهٔ پروژه‌هاپروژه', 'پل شمالیپروژه'])
    expect(highlighted()).toBe('همهٔ پروژه‌هاپروژه')
    fireEvent.keyDown(field(), { key: 'ArrowUp' })
    expect(highlighted()).toBe('همهٔ پروژه‌هاپروژه')
    fireEvent.keyDown(field(), { key: 'ArrowDown' })
    fireEvent.keyDown(field(), { key: 'ArrowDown' })
    expect(highlighted()).toBe('پل شمالیپروژه')
    expect(field().getAttribute('aria-activedescendant')).toBe('qel-cmd-1')
    fireEvent.keyDown(field(), { key: 'Enter' })
    expect(onNavigate).toHaveBeenCalledWith('/p/9')
    await waitFor(() => expect(screen.queryByRole('combobox')).toBeNull())

    // reopened, the query is gone
    await ctrlK()
    expect((await screen.findByRole('combobox') as HTMLInputElement).value).toBe('')
  })

  it('with no match shows the empty text, and arrows and Enter do nothing', async () => {
    show()
    await ctrlK()
    fireEvent.change(await screen.findByRole('combobox'), { target: { value: 'هیچ‌چیز' } })
    expect(screen.getByText('چیزی پیدا نشد')).toBeTruthy()
    fireEvent.keyDown(field(), { key: 'ArrowDown' })
    expect(highlighted()).toBeNull()
    fireEvent.keyDown(field(), { key: 'Enter' })
    expect(onNavigate).not.toHaveBeenCalled()
  })

  it('a failed project list leaves the menu entries and all projects', async () => {
    projects.mockRejectedValue(new Error('offline'))
    show()
    await ctrlK()
    await waitFor(() => expect(projects).toHaveBeenCalled())
    fireEvent.click(await screen.findByText('HSE'))
    expect(onNavigate).toHaveBeenCalledWith('/p/4/hse')
    await ctrlK()
    expect(await screen.findByText('همهٔ پروژه‌ها')).toBeTruthy()
    expect(screen.queryByText('پل شمالی')).toBeNull()
  })
})
