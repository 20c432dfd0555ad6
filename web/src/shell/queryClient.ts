// The one query cache of the page and its defaults.
import { onlineManager, QueryClient, type DefaultOptions } from '@tanstack/react-query'

export const queryDefaults = {
  queries: {
    retry: 1,
    refetchOnWindowFocus: false,
  },
  mutations: {
    // a change is always sent; the offline hooks decide what gets queued on the device
    networkMode: 'always',
  },
} as const satisfies DefaultOptions

export function createQueryClient(): QueryClient {
  // the query layer assumes a network until an event says otherwise; a page loaded offline starts offline
  if (typeof navigator !== 'undefined' && typeof navigator.onLine === 'boolean') onlineManager.setOnline(navigator.onLine)
  return new QueryClient({ defaultOptions: queryDefaults })
}
