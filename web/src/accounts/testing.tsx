// What the account pages' tests share: a page mounted in a router, the kit's App and a query cache.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { render, screen, type RenderResult } from '@testing-library/react'
import { App as KitApp, ConfigProvider } from 'antd'
import faIR from 'antd/locale/fa_IR'
import { StrictMode, type ReactNode } from 'react'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import '../shell/ui/jsdomMedia'

function Where() {
  const location = useLocation()
  return <div data-testid="where">{location.pathname}</div>
}

export interface Mounted extends RenderResult {
  queryClient: QueryClient
}

/** Renders the routes at `path`; any other path shows its name in the test id "where". */
export function renderRoutes(path: string, routes: ReactNode): Mounted {
  const queryClient = new QueryClient({
    defaultOptions: { queries: { retry: false }, mutations: { retry: false } },
  })
  // strict, as the application runs: effects run twice on mount
  const result = render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <ConfigProvider locale={faIR} direction="rtl" theme={{ token: { motion: false } }}>
          <KitApp>
            <MemoryRouter initialEntries={[path]}>
              <Routes>
                {routes}
                <Route path="*" element={<Where />} />
              </Routes>
            </MemoryRouter>
          </KitApp>
        </ConfigProvider>
      </QueryClientProvider>
    </StrictMode>,
  )
  return { ...result, queryClient }
}

/** The path the router shows once a page has navigated away. */
export async function landedOn(): Promise<string> {
  return (await screen.findByTestId('where')).textContent ?? ''
}

/** A failed request as axios reports an answer with an error body. */
export function answered(status: number, detail?: string): { response: { status: number, data: unknown } } {
  return { response: { status, data: detail === undefined ? {} : { detail } } }
}
