import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { answerCell, answersToData, rowsToFields, splitOptions, type FormField } from './forms'
import { FormsPage } from './FormsPage'

beforeAll(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('options text', () => {
  it.each<[string, string[]]>([
    [' خوب ,  بد ', ['خوب', 'بد']],
    ['الف,,ب, ,ج', ['الف', 'ب', 'ج']],
    ['یک،دو', ['یک،دو']],
    [',', []],
    ['', []],
  ])('%j', (text, options) => {
    expect(splitOptions(text)).toEqual(options)
  })

  it('only a select row carries options', () => {
    expect(rowsToFields([{ label: 'نام', type: 'text', options: 'الف,ب' }, { label: 'رنگ', type: 'select', options: 'قرمز, آبی' }])).toEqual([
      { key: 'f0', label: 'نام', type: 'text', required: false },
      { key: 'f1', label: 'رنگ', type: 'select', required: false, options: ['قرمز', 'آبی'] },
    ])
  })
})

const FIELDS: FormField[] = [
  { key: 'f0', label: 'توضیح', type: 'text', required: false },
  { key: 'f1', label: 'دما', type: 'number', required: false },
  { key: 'f2', label: 'ایمن است', type: 'checkbox', required: false },
  { key: 'f3', label: 'تاریخ', type: 'date', required: false },
  { key: 'f4', label: 'یادداشت', type: 'text', required: false },
]

describe('answers', () => {
  it('keeps 0 and false, drops absent and empty', () => {
    const data = answersToData(FIELDS, { f0: '', f1: 0, f2: false, f3: '۱۴۰۳ بهار', f9: 'x' })
    expect(data).toEqual({ f1: 0, f2: false, f3: '۱۴۰۳ بهار' })
    expect(FIELDS.map((f) => answerCell(data[f.key]))).toEqual(['—', '0', 'خیر', '۱۴۰۳ بهار', '—'])
    expect(answerCell(true)).toBe('بله')
    expect(answerCell('')).toBe('—')
  })
})

describe('builder', () => {
  it('re-keys the rows left after removing the middle one', async () => {
    vi.spyOn(api, 'listForms').mockResolvedValue([])
    const created = vi.spyOn(api, 'createForm').mockResolvedValue({})
    renderRoutes('/p/7/forms', <Route path="/p/:projectId/forms" element={<FormsPage />} />)
    await act(async () => fireEvent.click(await screen.findByText('فرم جدید')))
    const dialog = await screen.findByRole('dialog')
    // nothing is sent without a row
    await act(async () => fireEvent.click(within(dialog).getByText('ساخت فرم')))
    fireEvent.change(within(dialog).getByPlaceholderText('فرم بازرسی روزانه'), { target: { value: 'بازرسی' } })
    await act(async () => fireEvent.click(within(dialog).getByText('ساخت فرم')))
    expect(await within(dialog).findByText('حداقل یک فیلد اضافه کنید')).toBeTruthy()
    expect(created).not.toHaveBeenCalled()
    for (let i = 0; i < 3; i++) await act(async () => fireEvent.click(within(dialog).getByText('افزودن فیلد')))
    const labels = within(dialog).getAllByPlaceholderText('عنوان فیلد')
    ;['یک', 'دو', 'سه'].forEach((v, i) => fireEvent.change(labels[i]!, { target: { value: v } }))
    await act(async () => fireEvent.click(within(dialog).getAllByLabelText('حذف فیلد')[1]!))
    await act(async () => fireEvent.click(within(dialog).getByText('ساخت فرم')))
    await waitFor(() => expect(created).toHaveBeenCalled())
    expect(created).toHaveBeenCalledWith('7', {
      name: 'بازرسی',
      fields: [
        { key: 'f0', label: 'یک', type: 'text', required: false },
        { key: 'f1', label: 'سه', type: 'text', required: false },
      ],
    })
  }, 20000)
})
