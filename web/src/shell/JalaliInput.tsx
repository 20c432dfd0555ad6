// The one date field: typed or picked Jalali date in, ISO Gregorian day out.
import { CalendarOutlined, LeftOutlined, RightOutlined } from '@ant-design/icons'
import { Button, Input, Popover, Typography, theme } from 'antd'
import { useState, type CSSProperties } from 'react'
import {
  addJalaliMonths,
  isoToJalali,
  isoToJalaliParts,
  jalaliMonthGrid,
  jalaliMonthLabel,
  jalaliToIso,
  parseJalali,
  toPersianDigits,
  WEEKDAY_INITIALS,
  type JalaliDate,
} from '../data/jalali'
import { localToday } from './helpers'
import { useTheme } from './theme'
import { ON_PRIMARY_DARK } from './tokens'

export interface JalaliInputProps {
  /** ISO day "YYYY-MM-DD". */
  value?: string | null
  /** A valid ISO day, or null while the text is empty or not a date. */
  onChange?: (value: string | null) => void
  placeholder?: string
  style?: CSSProperties
  showHint?: boolean
}

function parseText(text: string): string | null {
  const trimmed = text.trim()
  return trimmed === '' ? null : parseJalali(trimmed)
}

export function JalaliInput({
  value,
  onChange,
  placeholder = 'مثلاً ۱۴۰۵/۰۴/۱۶',
  style,
  showHint = true,
}: JalaliInputProps) {
  const [text, setText] = useState(() => isoToJalali(value ?? ''))
  const [seenValue, setSeenValue] = useState(value)
  const [open, setOpen] = useState(false)

  const parsed = parseText(text)
  // A value from outside replaces the text unless it is what the text already says.
  if (value !== seenValue) {
    setSeenValue(value)
    if ((value ?? '') !== (parsed ?? '')) setText(isoToJalali(value ?? ''))
  }

  const invalid = text.trim() !== '' && parsed === null

  const type = (next: string) => {
    setText(next)
    onChange?.(parseText(next))
  }

  const pick = (iso: string) => {
    setText(isoToJalali(iso))
    onChange?.(iso)
    setOpen(false)
  }

  return (
    <div style={style}>
      <Popover
        open={open}
        onOpenChange={setOpen}
        trigger="click"
        placement="bottomRight"
        destroyOnHidden
        content={<JalaliCalendar selected={isoToJalaliParts(parsed)} onPick={pick} />}
      >
        <Input
          value={text}
          placeholder={placeholder}
          status={invalid ? 'error' : undefined}
          inputMode="numeric"
          allowClear
          onChange={(e) => type(e.target.value)}
          suffix={
            <CalendarOutlined role="button" aria-label="باز کردن تقویم" style={{ cursor: 'pointer' }} />
          }
        />
      </Popover>
      {showHint && invalid ? (
        <Typography.Text type="danger" style={{ display: 'block', fontSize: 11 }}>
          تاریخ شمسی نامعتبر است
        </Typography.Text>
      ) : null}
      {showHint && parsed !== null ? (
        <Typography.Text type="secondary" style={{ display: 'block', fontSize: 11 }}>
          میلادی: <bdi dir="ltr">{parsed}</bdi>
        </Typography.Text>
      ) : null}
    </div>
  )
}

interface CalendarProps {
  selected: JalaliDate | null
  onPick: (iso: string) => void
}

function JalaliCalendar({ selected, onPick }: CalendarProps) {
  const { token } = theme.useToken()
  // the dark theme's primary is light, so the text on it is dark (as on the kit's own date picker)
  const onPrimary = useTheme().mode === 'dark' ? ON_PRIMARY_DARK : token.colorTextLightSolid
  const today = isoToJalaliParts(localToday())
  const start = selected ?? today
  const [view, setView] = useState(() => ({ jy: start?.jy ?? 1405, jm: start?.jm ?? 1 }))
  const move = (months: number) => setView((v) => addJalaliMonths(v.jy, v.jm, months))
  const weeks = jalaliMonthGrid(view.jy, view.jm)
  const same = (d: JalaliDate | null, day: number) =>
    d !== null && d.jy === view.jy && d.jm === view.jm && d.jd === day

  return (
    <div data-testid="jalali-calendar" dir="rtl" style={{ width: 252 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 2, marginBottom: 6 }}>
        <Button type="text" size="small" aria-label="سال قبل" onClick={() => move(-12)}>
          «
        </Button>
        <Button type="text" size="small" aria-label="ماه قبل" icon={<RightOutlined />} onClick={() => move(-1)} />
        <div style={{ flex: 1, textAlign: 'center', fontWeight: 700 }}>{jalaliMonthLabel(view.jy, view.jm)}</div>
        <Button type="text" size="small" aria-label="ماه بعد" icon={<LeftOutlined />} onClick={() => move(1)} />
        <Button type="text" size="small" aria-label="سال بعد" onClick={() => move(12)}>
          »
        </Button>
      </div>
      <table style={{ width: '100%', textAlign: 'center', borderCollapse: 'collapse' }}>
        <thead>
          <tr>
            {WEEKDAY_INITIALS.map((initial, i) => (
              <th
                key={initial}
                style={{
                  fontSize: 12,
                  fontWeight: 'normal',
                  color: i === 6 ? token.colorError : token.colorTextSecondary,
                  paddingBottom: 4,
                }}
              >
                {initial}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {weeks.map((week, w) => (
            <tr key={w}>
              {week.map((day, i) => {
                if (day === null) return <td key={i} />
                const isSelected = same(selected, day)
                const isToday = !isSelected && same(today, day)
                return (
                  <td key={i} style={{ padding: 1 }}>
                    <button
                      type="button"
                      data-day={day}
                      onClick={() => onPick(jalaliToIso(view.jy, view.jm, day))}
                      style={{
                        width: 32,
                        height: 32,
                        padding: 0,
                        font: 'inherit',
                        cursor: 'pointer',
                        borderRadius: token.borderRadius,
                        border: `1px solid ${isToday ? token.colorPrimary : 'transparent'}`,
                        background: isSelected ? token.colorPrimary : 'transparent',
                        color: isSelected
                          ? onPrimary
                          : i === 6
                            ? token.colorError
                            : token.colorText,
                      }}
                    >
                      {toPersianDigits(day)}
                    </button>
                  </td>
                )
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  )
}
