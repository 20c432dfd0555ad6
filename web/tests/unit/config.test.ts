import { describe, expect, it } from 'vitest'
import { apiBaseUrl } from '../../src/config'

describe('apiBaseUrl', () => {
  it.each<[string | undefined, string]>([
    [undefined, '/api/v1'],
    ['', '/api/v1'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/api/v1'],
    ['https://api.example.ir/', 'https://api.example.ir/api/v1'],
  ])('origin %j -> %s', (origin, expected) => {
    expect(apiBaseUrl(origin)).toBe(expected)
  })
})
