import './jsdomMedia'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { Button, Form } from 'antd'
import { useState } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatNumberText, NumberField, parseNumberText } from './index'
import { minText, NOT_A_NUMBER_TEXT, NOT_AN_INTEGER_TEXT } from './NumberField'

afterEach(cleanup)

describe('parseNumberText', () => {
  it.each([
    ['۸', {}, 8],
    ['۱٫۵', {}, 1.5],
    ['۱.۵', {}, 1.5],
    ['۱،۵', {}, 1.5],
    ['٣', {}, 3],
    ['۱2٣', {}, 123],
    ['  ۴۵ ', {}, 45],
    ['\u200e۷', {}, 7],
    ['۱۲٬۵۰۰', { amount: true }, 12500],
    ['1,250,000', { amount: true }, 1250000],
    ['۱٬۲۵۰٬۰۰۰٫۵', { amount: true }, 1250000.5],
    ['-۲', {}, -2],
    ['−۲٫۵', {}, -2.5],
    ['٫۵', {}, 0.5],
    ['۵٫', {}, 5],
    ['-0', {}, 0],
    ['۰', { min: 0 }, 0],
    ['۱۰', { integer: true }, 10],
    ['', {}, null],
    ['   ', {}, null],
  ])('%j %j reads as %j', (text, options, expected) => {
    expect(parseNumberText(text, options)).toEqual({ value: expected, error: null })
  })

  it.each([
    ['abc', {}, NOT_A_NUMBER_TEXT],
    ['۸ ساعت', {}, NOT_A_NUMBER_TEXT],
    ['۱٫۲٫۳', {}, NOT_A_NUMBER_TEXT],
    ['-', {}, NOT_A_NUMBER_TEXT],
    ['٫', {}, NOT_A_NUMBER_TEXT],
    ['1e5', {}, NOT_A_NUMBER_TEXT],
    ['۵-', {}, NOT_A_NUMBER_TEXT],
    // groups belong to amounts, and there only in threes
    ['۱۲٬۵۰۰', {}, NOT_A_NUMBER_TEXT],
    ['12,50', { amount: true }, NOT_A_NUMBER_TEXT],
    ['1٬2345', { amount: true }, NOT_A_NUMBER_TEXT],
    ['۱٫۵', { integer: true }, NOT_AN_INTEGER_TEXT],
    ['-۲', { min: 0 }, minText(0)],
  ])('%j %j is an error', (text, options, error) => {
    const result = parseNumberText(text, options)
    expect(result.error).toBe(error)
    expect(result.value).toBeNaN()
  })

  it('gives back what it formats', () => {
    for (const [value, amount] of [[12500, true], [1.5, false], [-2, false], [1250000.25, true]] as const) {
      expect(parseNumberText(formatNumberText(value, amount), { amount }).value).toBe(value)
    }
    expect(formatNumberText(1250000, true)).toBe('۱٬۲۵۰٬۰۰۰')
    expect(formatNumberText(null)).toBe('')
  })
})

function Controlled({ onValue, ...props }: { onValue: (v: number | null) => void; amount?: boolean; min?: number }) {
  const [value, setValue] = useState<number | null>(null)
  return (
    <NumberField
      aria-label="ساعت کاری"
      {...props}
      value={value}
      onChange={(v) => {
        setValue(v)
        onValue(v)
      }}
    />
  )
}

describe('NumberField', () => {
  it('keeps what was typed, gives its number, and shows an error for a non-number', () => {
    const onValue = vi.fn()
    render(<Controlled onValue={onValue} min={0} />)
    const input = screen.getByLabelText<HTMLInputElement>('ساعت کاری')

    fireEvent.change(input, { target: { value: '۱٫۵' } })
    expect(onValue).toHaveBeenLastCalledWith(1.5)
    fireEvent.blur(input)
    expect(input.value).toBe('۱٫۵')
    expect(screen.queryByRole('alert')).toBeNull()

    fireEvent.change(input, { target: { value: 'abc' } })
    expect(onValue.mock.lastCall?.[0]).toBeNaN()
    expect(input.value).toBe('abc')
    expect(screen.getByRole('alert').textContent).toBe(NOT_A_NUMBER_TEXT)
    expect(input.getAttribute('aria-invalid')).toBe('true')

    fireEvent.change(input, { target: { value: '' } })
    expect(onValue).toHaveBeenLastCalledWith(null)
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('in a form: takes a value set from outside, and does not submit while in error', async () => {
    const onFinish = vi.fn()
    let api: ReturnType<typeof Form.useForm<{ hours: number | null }>>[0] | undefined
    function TheForm() {
      const [form] = Form.useForm<{ hours: number | null }>()
      api = form
      return (
        <Form form={form} onFinish={onFinish}>
          <Form.Item name="hours" label="ساعت کاری">
            <NumberField amount />
          </Form.Item>
          <Button htmlType="submit">ثبت</Button>
        </Form>
      )
    }
    render(<TheForm />)
    const input = screen.getByLabelText<HTMLInputElement>('ساعت کاری')

    api!.setFieldsValue({ hours: 12500 })
    expect((await screen.findByDisplayValue('۱۲٬۵۰۰')).id).toBe(input.id)

    fireEvent.change(input, { target: { value: '۱۲x' } })
    fireEvent.click(screen.getByRole('button', { name: 'ثبت' }))
    await new Promise((r) => setTimeout(r, 20))
    expect(onFinish).not.toHaveBeenCalled()
    expect(document.activeElement).toBe(input)

    fireEvent.change(input, { target: { value: '۸' } })
    fireEvent.click(screen.getByRole('button', { name: 'ثبت' }))
    await vi.waitFor(() => expect(onFinish).toHaveBeenCalledWith({ hours: 8 }))

    api!.resetFields()
    await vi.waitFor(() => expect(screen.getByLabelText<HTMLInputElement>('ساعت کاری').value).toBe(''))
  })
})
