// What the desktop components' tests share: a stand-in for the host's bridge global and a mounted kit.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { render, type RenderResult } from '@testing-library/react'
import { App as KitApp, ConfigProvider } from 'antd'
import { StrictMode, type ReactNode } from 'react'
import { MemoryRouter, useLocation } from 'react-router'
import type { HostGlobal } from '../shell/platform'
import '../shell/ui/jsdomMedia'

export interface StandInHost extends HostGlobal {
  calls: { command: string; args?: Record<string, unknown> }[]
  emitted: string[]
  handlers: Map<string, Set<(payload: unknown) => void>>
  /** What each command answers; a thrown error becomes a rejected call. */
  answer: (command: string, args?: Record<string, unknown>) => unknown
}

/** Puts a stand-in bridge on `window`; listening answers asynchronously, as the real host does. */
export function installHost(answer: StandInHost['answer'] = () => null): StandInHost {
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const host: StandInHost = {
    calls: [],
    emitted: [],
    handlers,
    answer,
    invoke: async (command, args) => {
      host.calls.push({ command, args })
      return host.answer(command, args)
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set()
      set.add(handler)
      handlers.set(event, set)
      return () => void set.delete(handler)
    },
    emit: async (event) => {
      host.emitted.push(event)
    },
  }
  window.__HOST__ = host
  return host
}

export function fire(host: StandInHost, event: string, payload: unknown = null): void {
  for (const handler of [...(host.handlers.get(event) ?? [])]) handler(payload)
}

export function listeners(host: StandInHost, event: string): number {
  return host.handlers.get(event)?.size ?? 0
}

export function commands(host: StandInHost): string[] {
  return host.calls.map((c) => c.command)
}

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>
}

export interface Mounted extends RenderResult {
  queryClient: QueryClient
}

/** Strict, as the application runs: effects run twice on mount. */
export function tree(children: ReactNode, client: QueryClient) {
  return (
    <StrictMode>
      <QueryClientProvider client={client}>
        <ConfigProvider direction="rtl" theme={{ token: { motion: false } }}>
          <KitApp>
            <MemoryRouter initialEntries={['/']}>
              {children}
              <Where />
            </MemoryRouter>
          </KitApp>
        </ConfigProvider>
      </QueryClientProvider>
    </StrictMode>
  )
}

export function mount(children: ReactNode, queryClient?: QueryClient): Mounted {
  const client = queryClient ?? new QueryClient({ defaultOptions: { queries: { retry: false } } })
  return { ...render(tree(children, client)), queryClient: client }
}

export const dialog = () => document.querySelector('.ant-modal-confirm')
export const dialogTitle = () => dialog()?.querySelector('.ant-modal-confirm-title')?.textContent ?? null
export const dialogText = () => dialog()?.querySelector('.ant-modal-confirm-content')?.textContent ?? null
