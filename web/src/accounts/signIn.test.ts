import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { savePendingInvite } from '../data/invite'
import { inAppPath, isValidMobile, landingAfterSignIn, normalizePhone, signInIdentifier, siteOrigin } from './signIn'

describe('normalizePhone', () => {
  it.each([
    ['۰۹۱۲ ۳۴۵-۶۷۸۹', '09123456789'],
    ['09123456789', '09123456789'],
    ['  0912 345 67 89 ', '09123456789'],
    ['(0912) 345\u20136789', '09123456789'],
    ['٠٩١٢٣٤٥٦٧٨٩', '09123456789'],
    ['+989123456789', '09123456789'],
    ['+98 912 345 6789', '09123456789'],
    ['00989123456789', '09123456789'],
    ['989123456789', '09123456789'],
    ['۹۸۹۱۲۳۴۵۶۷۸۹', '09123456789'],
    // "98" with only nine digits after it is not a country prefix
    ['98912345678', '98912345678'],
    ['9123456789', '9123456789'],
    ['', ''],
  ])('%j -> %j', (typed, expected) => {
    expect(normalizePhone(typed)).toBe(expected)
  })

  it('treats a missing value as empty', () => {
    expect(normalizePhone(undefined)).toBe('')
    expect(normalizePhone(null)).toBe('')
  })
})

describe('isValidMobile', () => {
  it.each([
    ['09123456789', true],
    ['9123456789', false],
    ['98912345678', false],
    ['0912345678', false],
    ['091234567890', false],
    ['08123456789', false],
    ['۰۹۱۲۳۴۵۶۷۸۹', false],
    ['0912345678a', false],
  ])('%j -> %s', (text, valid) => {
    expect(isValidMobile(text)).toBe(valid)
  })

  it('accepts what normalizePhone makes of the usual forms', () => {
    for (const typed of ['۰۹۱۲ ۳۴۵-۶۷۸۹', '+98 912 345 6789', '00989123456789', '989123456789']) {
      expect(isValidMobile(normalizePhone(typed))).toBe(true)
    }
    expect(isValidMobile(normalizePhone('98912345678'))).toBe(false)
  })
})

describe('signInIdentifier', () => {
  it.each([
    ['  Ali.Rezaei@Example.COM ', 'Ali.Rezaei@Example.COM'],
    ['a-b (c)@x.ir', 'a-b (c)@x.ir'],
    [' ۰۹۱۲ ۳۴۵ ۶۷۸۹ ', '09123456789'],
    ['+98 912-345-6789', '09123456789'],
    // no validity check for a phone identifier
    ['12', '12'],
    ['name', 'name'],
  ])('%j -> %j', (typed, sent) => {
    expect(signInIdentifier(typed)).toBe(sent)
  })
})

describe('inAppPath', () => {
  it.each<[unknown, string]>([
    ['/p/12', '/p/12'],
    ['/p/12/tasks?id=3', '/p/12/tasks?id=3'],
    ['/', '/'],
    ['//evil.example/p/1', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/p/1', '/'],
    ['javascript:alert(1)', '/'],
    ['p/12', '/'],
    ['', '/'],
    [undefined, '/'],
    [12, '/'],
  ])('%j -> %j', (link, path) => {
    expect(inAppPath(link)).toBe(path)
  })
})

describe('siteOrigin', () => {
  it('drops trailing slashes and falls back when unset', () => {
    expect(siteOrigin(' https://example.org/ ')).toBe('https://example.org')
    expect(siteOrigin('')).toMatch(/^https:\/\/[^/]+$/)
    expect(siteOrigin(undefined)).toBe(siteOrigin(''))
  })
})

describe('landingAfterSignIn', () => {
  beforeEach(() => sessionStorage.clear())
  afterEach(() => vi.restoreAllMocks())

  it('lands on the project list without a pending invitation, sending nothing', async () => {
    const redeem = vi.spyOn(api, 'redeemInvitation')
    expect(await landingAfterSignIn()).toBe('/')
    expect(redeem).not.toHaveBeenCalled()
  })

  it.each<[string, () => Promise<unknown>, string]>([
    [
      'two projects: the first link',
      async () => [
        { project_name: 'برج الف', link: '/p/7' },
        { project_name: 'برج ب', link: '/p/9' },
      ],
      '/p/7',
    ],
    ['an empty list', async () => [], '/'],
    ['a failure', async () => Promise.reject({ response: { status: 404, data: { detail: 'دعوت پیدا نشد' } } }), '/'],
    ['no answer at all', async () => Promise.reject(new Error('Network Error')), '/'],
    ['a link outside the application', async () => [{ project_name: 'x', link: '//evil.example/' }], '/'],
  ])('%s', async (_, answer, path) => {
    savePendingInvite({ token: 'AbCd2345' })
    const redeem = vi.spyOn(api, 'redeemInvitation').mockImplementation(answer)
    expect(await landingAfterSignIn()).toBe(path)
    expect(redeem).toHaveBeenCalledWith({ token: 'AbCd2345' })
    // the invitation is used once, whatever happened
    expect(sessionStorage.getItem('qel_pending_invite')).toBeNull()
    expect(await landingAfterSignIn()).toBe('/')
    expect(redeem).toHaveBeenCalledTimes(1)
  })
})
