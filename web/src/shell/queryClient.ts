// The one query cache of the page and its defaults.
import { QueryClient, type DefaultOptions } from '@tanstack/react-query'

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
  return new QueryClient({ defaultOptions: queryDefaults })
}
