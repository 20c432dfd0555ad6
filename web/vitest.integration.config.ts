import { defineConfig } from 'vitest/config'

// The page origin differs from the server's, so every call is cross-origin and goes through CORS.
export const PAGE_ORIGIN = 'http://localhost:4173'

export default defineConfig({
  test: {
    environment: 'jsdom',
    environmentOptions: { jsdom: { url: `${PAGE_ORIGIN}/` } },
    include: ['tests/integration/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
})
