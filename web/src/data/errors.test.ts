import { AxiosError, AxiosHeaders, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { errText, isNoAnswer, isPersianText } from './errors'

const L = 'ذخیره نشد'

function answered(status: number | undefined, data: unknown) {
  return { response: { status, data } }
}

const long130 = 'خ'.repeat(130)
const exact120 = 'ک'.repeat(120)

describe('errText', () => {
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it.each<[string, unknown, string]>([
    ['Persian detail text, trimmed, no label', answered(404, { detail: '  پروژه پیدا نشد \n' }), 'پروژه پیدا نشد'],
    ['Persian detail object message wins over 401', answered(401, { detail: { message: 'کد نادرست است', code: 'bad_code' } }), 'کد نادرست است'],
    ['Persian detail on a 500', answered(500, { detail: 'پایگاه داده در دسترس نیست' }), 'پایگاه داده در دسترس نیست'],
    ['detail of Persian digits only counts as Persian', answered(400, { detail: '۴۰۴' }), '۴۰۴'],
    ['130 characters are cut to 120 and an ellipsis', answered(400, { detail: long130 }), 'خ'.repeat(120) + '…'],
    ['exactly 120 characters pass unchanged', answered(400, { detail: exact120 }), exact120],
    ['the cut counts after trimming', answered(400, { detail: `   ${exact120}   ` }), exact120],
    ['English detail is never shown', answered(502, { detail: 'Bad Gateway' }), 'ذخیره نشد — خطای سرور (۵۰۲)'],
    ['a list under detail is never shown', answered(404, { detail: [{ msg: 'فیلد الزامی است' }] }), 'ذخیره نشد (خطای ۴۰۴)'],
    ['detail object with English message', answered(403, { detail: { message: 'Forbidden' } }), 'ذخیره نشد (خطای ۴۰۳)'],
    ['401 without Persian text', answered(401, { detail: 'Not authenticated' }), 'ذخیره نشد — نشستِ شما منقضی شده؛ دوباره وارد شوید'],
    ['500 with an HTML body', answered(500, '<html>oops</html>'), 'ذخیره نشد — خطای سرور (۵۰۰)'],
    ['503 with no body', answered(503, null), 'ذخیره نشد — خطای سرور (۵۰۳)'],
    ['422 with an empty body', answered(422, {}), 'ذخیره نشد (خطای ۴۲۲)'],
    ['missing status counts as 0', answered(undefined, {}), 'ذخیره نشد (خطای ۰)'],
    ['Persian message of an answered failure is not used', { message: 'خطای داخلی', response: { status: 409, data: {} } }, 'ذخیره نشد (خطای ۴۰۹)'],
    ['no answer, HTTP client mark', { isAxiosError: true, message: 'Network Error' }, 'ذخیره نشد — سرور پاسخ نداد'],
    ['no answer, fetch failure without the mark', new TypeError('Failed to fetch'), 'ذخیره نشد — سرور پاسخ نداد'],
    ['no answer, Safari wording', new TypeError('Load failed'), 'ذخیره نشد — سرور پاسخ نداد'],
    ['no answer, Firefox wording', new TypeError('NetworkError when attempting to fetch resource.'), 'ذخیره نشد — سرور پاسخ نداد'],
    ['time-out by code', { isAxiosError: true, code: 'ECONNABORTED', message: 'aborted' }, 'ذخیره نشد — سرور پاسخ نداد (زمان تمام شد)'],
    ['time-out by ETIMEDOUT', { isAxiosError: true, code: 'ETIMEDOUT', message: 'x' }, 'ذخیره نشد — سرور پاسخ نداد (زمان تمام شد)'],
    ['time-out by message', { isAxiosError: true, message: 'TimeOut of 10000ms exceeded' }, 'ذخیره نشد — سرور پاسخ نداد (زمان تمام شد)'],
    ['a time-out without a network mark is not a network failure', { code: 'ETIMEDOUT', message: 'x' }, L],
    ['own Persian failure', new Error('  آپلود تصویر ناموفق بود '), 'آپلود تصویر ناموفق بود'],
    ['own Persian failure is cut too', new Error(long130), 'خ'.repeat(120) + '…'],
    ['Persian message naming a network failure is not one', { message: 'Failed to fetch: اتصال قطع شد' }, 'Failed to fetch: اتصال قطع شد'],
    ['English message naming no network failure', new Error('Cannot read properties of undefined'), L],
    ['a thrown text', 'Network Error', L],
    ['null', null, L],
    ['undefined', undefined, L],
    ['a number', 42, L],
    ['an object with a non-object response', { response: 'x', message: 'y' }, L],
  ])('%s', (_name, failure, expected) => {
    expect(errText(failure, L)).toBe(expected)
  })

  it('offline wins over the time-out', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false)
    expect(errText({ isAxiosError: true, code: 'ECONNABORTED', message: 'timeout of 5000ms exceeded' }, L)).toBe(
      'ذخیره نشد — اینترنت دستگاه قطع است',
    )
    expect(errText(new TypeError('Failed to fetch'), L)).toBe('ذخیره نشد — اینترنت دستگاه قطع است')
  })

  it('offline does not change answered or non-network failures', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false)
    expect(errText(answered(500, {}), L)).toBe('ذخیره نشد — خطای سرور (۵۰۰)')
    expect(errText(new Error('boom'), L)).toBe(L)
  })

  it('reads real HTTP client failures', () => {
    const config = { headers: new AxiosHeaders() } as InternalAxiosRequestConfig
    const response = {
      status: 400,
      statusText: 'Bad Request',
      data: { detail: 'شماره موبایل نادرست است' },
      headers: {},
      config,
    } as AxiosResponse
    const withAnswer = new AxiosError('Request failed with status code 400', 'ERR_BAD_REQUEST', config, {}, response)
    expect(errText(withAnswer, 'خطا در ارسال کد')).toBe('شماره موبایل نادرست است')
    expect(isNoAnswer(withAnswer)).toBe(false)

    const network = new AxiosError('Network Error', 'ERR_NETWORK', config, {})
    expect(errText(network, 'خطا در ارسال کد')).toBe('خطا در ارسال کد — سرور پاسخ نداد')
    expect(isNoAnswer(network)).toBe(true)

    const timeout = new AxiosError('timeout of 15000ms exceeded', 'ECONNABORTED', config, {})
    expect(errText(timeout, 'خطا در ارسال کد')).toBe('خطا در ارسال کد — سرور پاسخ نداد (زمان تمام شد)')
  })
})

describe('isNoAnswer', () => {
  it.each<[string, unknown, boolean]>([
    ['network failure', { isAxiosError: true, message: 'Network Error' }, true],
    ['own English failure', new Error('boom'), true],
    ['empty object', {}, true],
    ['null response', { response: null }, true],
    ['answered', answered(500, {}), false],
    ['answered without status', { response: {} }, false],
    ['thrown text', 'Network Error', false],
    ['null', null, false],
    ['undefined', undefined, false],
  ])('%s', (_name, failure, expected) => {
    expect(isNoAnswer(failure)).toBe(expected)
  })
})

describe('isPersianText', () => {
  it.each<[unknown, boolean]>([
    ['سلام', true],
    ['error ۵', true],
    ['\u0600', true],
    ['\u06FF', true],
    ['\u0700', false],
    ['Hello', false],
    ['', false],
    [5, false],
    [null, false],
  ])('%j is %s', (v, expected) => {
    expect(isPersianText(v)).toBe(expected)
  })
})
