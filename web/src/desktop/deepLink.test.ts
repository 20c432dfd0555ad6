import { describe, expect, it } from 'vitest'
import { parseDeepLink } from './deepLink'

describe('parseDeepLink', () => {
  it.each<[string, unknown, string | null]>([
    ['an invitation link', 'sorvanel://join/ABC123', '/join/ABC123'],
    ['letter case of the code kept', 'sorvanel://join/aBc12XyZ', '/join/aBc12XyZ'],
    ['a trailing slash', 'sorvanel://join/ABC123/', '/join/ABC123'],
    ['an empty segment, a query and a fragment', 'sorvanel://join//ABC123?src=sms#top', '/join/ABC123'],
    ['an empty first segment', 'sorvanel:///join/ABC123', '/join/ABC123'],
    ['a query right after the code', 'sorvanel://join/ABC123?/extra/seg', '/join/ABC123'],
    ['a fragment before a query', 'sorvanel://join/ABC123#x?y', '/join/ABC123'],
    ['6 characters', 'sorvanel://join/abc123', '/join/abc123'],
    ['12 characters', 'sorvanel://join/ABCDEF123456', '/join/ABCDEF123456'],
    ['5 characters', 'sorvanel://join/ABC12', null],
    ['13 characters', 'sorvanel://join/ABCDEF1234567', null],
    ['a hyphen in the code', 'sorvanel://join/ABC-123', null],
    ['a non-ASCII letter in the code', 'sorvanel://join/ABCé123', null],
    ['Persian digits in the code', 'sorvanel://join/ABC۱۲۳', null],
    ['a percent-encoded code', 'sorvanel://join/%41BC123', null],
    ['an encoded slash', 'sorvanel://join%2FABC123', null],
    ['a blank after the code', 'sorvanel://join/ABC123 ', null],
    ['another first segment', 'sorvanel://invite/ABC123', null],
    ['"join" in capitals', 'sorvanel://JOIN/ABC123', null],
    ['a third segment', 'sorvanel://join/ABC123/more', null],
    ['no code', 'sorvanel://join', null],
    ['the scheme in capitals', 'SORVANEL://join/ABC123', null],
    ['another scheme', 'https://join/ABC123', null],
    ['a single slash after the scheme', 'sorvanel:/join/ABC123', null],
    ['text before the scheme', ' sorvanel://join/ABC123', null],
    ['the prefix alone', 'sorvanel://', null],
    ['shorter than the prefix', 'sorvanel:', null],
    ['empty', '', null],
    ['null', null, null],
    ['a number', 123456, null],
    ['an object', { url: 'sorvanel://join/ABC123' }, null],
  ])('%s', (_name, value, expected) => {
    expect(parseDeepLink(value)).toBe(expected)
  })
})
