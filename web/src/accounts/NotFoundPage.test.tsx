import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { MemoryRouter, Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { useSession } from '../data/session'
import { AppRoutes } from '../shell/routes'
import { NotFoundPage } from './NotFoundPage'
import { landedOn, renderRoutes } from './testing'

vi.mock('../accounts/ProjectsPage', () => ({ default: () => <p>فهرست پروژه‌ها</p> }))

beforeEach(() => useSession.getState().clear())

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('not found', () => {
  it('shows the code, the title and the text, and goes home', async () => {
    renderRoutes('/nothing', <Route path="/nothing" element={<NotFoundPage />} />)
    expect(screen.getByText('۴۰۴')).toBeTruthy()
    expect(screen.getByText('صفحه پیدا نشد')).toBeTruthy()
    expect(screen.getByText('نشانی‌ای که باز کردید وجود ندارد یا جابه‌جا شده است.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'بازگشت به خانه' }))
    expect(await landedOn()).toBe('/')
  })

  it.each([
    ['signed out', false],
    ['signed in', true],
  ])('an unknown path %s shows it', async (_, signedIn) => {
    if (signedIn) {
      useSession.getState().setSession({ token: 't1' })
      vi.spyOn(api, 'me').mockResolvedValue({ display_name: 'سارا', phone: '09120000000', needs_onboarding: false })
    }
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <MemoryRouter initialEntries={['/no/such/page']}>
          <AppRoutes />
        </MemoryRouter>
      </QueryClientProvider>,
    )
    expect(await screen.findByText('صفحه پیدا نشد')).toBeTruthy()
    expect(screen.getByText('۴۰۴')).toBeTruthy()
  })
})
