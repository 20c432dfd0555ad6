import { onlineManager } from '@tanstack/react-query'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from './queryClient'

describe('createQueryClient', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    onlineManager.setOnline(true)
  })

  it.each([false, true])('starts with the browser network flag (online: %s)', (online) => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online)
    onlineManager.setOnline(!online)
    createQueryClient()
    expect(onlineManager.isOnline()).toBe(online)
  })
})
