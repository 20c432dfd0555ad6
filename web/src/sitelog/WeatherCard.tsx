// The site weather card and its city picker.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Collapse, Flex, Modal, Select, Tag, Tooltip } from 'antd'
import { useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { cssColor } from '../shell/tokens'
import { cityKey, iconEmoji, severityTone, type SiteWeather, type WeatherCity } from './weather'

const deg = (n: number | null | undefined) => (n == null ? '—' : toPersianDigits(Math.round(n)) + '°')
const num = (n: number | null | undefined) => (n == null ? '—' : toPersianDigits(Math.round(n)))

export function WeatherCityDialog({
  projectId,
  open,
  current,
  onClose,
}: {
  projectId: string
  open: boolean
  current?: string
  onClose: () => void
}) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [q, setQ] = useState('')
  const [picked, setPicked] = useState<WeatherCity | null>(null)
  const [busy, setBusy] = useState(false)
  const cities = useQuery({
    queryKey: ['weatherCities', q],
    queryFn: () => api.weatherCities<WeatherCity[]>(q),
    enabled: open,
    staleTime: 60 * 60 * 1000,
  })
  const list = Array.isArray(cities.data) ? cities.data : []
  const save = async () => {
    if (!picked) return
    setBusy(true)
    try {
      await api.setWeatherLocation(projectId, { city: picked.name, lat: picked.lat, lng: picked.lng })
      await queryClient.invalidateQueries({ queryKey: ['weather', projectId] })
      void message.success('شهرِ کارگاه ثبت شد')
      onClose()
    } catch (failure) {
      void message.error(errText(failure, 'ثبتِ شهر انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal
      title="شهرِ کارگاه"
      open={open}
      destroyOnHidden
      afterClose={() => {
        setQ('')
        setPicked(null)
      }}
      onCancel={onClose}
      onOk={() => void save()}
      okText="ذخیره"
      cancelText="انصراف"
      okButtonProps={{ disabled: !picked, loading: busy }}
    >
      <Select
        showSearch
        filterOption={false}
        onSearch={setQ}
        style={{ width: '100%' }}
        aria-label="شهر"
        placeholder={current ? 'شهر فعلی: ' + current + ' — جست‌وجو کنید' : 'نامِ شهر یا استان را بنویسید'}
        notFoundContent={cities.isFetching ? undefined : 'شهری پیدا نشد'}
        value={picked ? cityKey(picked) : undefined}
        onChange={(key: string) => setPicked(list.find((c) => cityKey(c) === key) ?? null)}
        options={list.map((c) => ({ value: cityKey(c), label: c.name + ' — ' + c.province }))}
      />
      <div style={{ fontSize: 12, color: cssColor.muted, marginTop: 8 }}>
        شهر از فهرستِ شهرهای ایران انتخاب می‌شود تا مختصاتِ دقیقِ هوا ثبت شود.
      </div>
    </Modal>
  )
}

export function WeatherCard({ projectId, canManage }: { projectId: string; canManage: boolean }) {
  const [picking, setPicking] = useState(false)
  const weather = useQuery({
    queryKey: ['weather', projectId],
    queryFn: () => api.weather<SiteWeather | null>(projectId),
    retry: 1,
    staleTime: 10 * 60 * 1000,
  })
  const w = weather.data
  const cityButton = (label: string) =>
    canManage ? (
      <Button size="small" onClick={() => setPicking(true)}>
        {label}
      </Button>
    ) : null
  const dialog = (
    <WeatherCityDialog projectId={projectId} open={picking} current={w?.located ? w.city : undefined} onClose={() => setPicking(false)} />
  )
  if (weather.isLoading) return <Card size="small" loading />
  if (!w) {
    return (
      <Card size="small" data-testid="weather-card">
        <Flex gap={8} wrap align="center">
          <span>{'هوای کارگاه الان در دسترس نیست' + (weather.isError ? ' — سرویس هواشناسی پاسخ نداد.' : '.')}</span>
          <Button size="small" onClick={() => void weather.refetch()}>
            تلاش دوباره
          </Button>
          {cityButton('تعیین شهر')}
        </Flex>
        {dialog}
      </Card>
    )
  }
  if (!w.located) {
    return (
      <Card size="small" data-testid="weather-card">
        <Flex gap={8} wrap align="center">
          <span>شهرِ کارگاه تعیین نشده — برای دیدنِ هوا و هشدارهای کاری مشخصش کنید.</span>
          {cityButton('تعیین شهر')}
        </Flex>
        {dialog}
      </Card>
    )
  }
  const now = w.now ?? {}
  const days = w.days ?? []
  const first = days[0]
  const advisories = w.advisories ?? []
  const tone = severityTone(w.risk)
  const color = cssColor[tone]
  return (
    <Card size="small" data-testid="weather-card">
      <Flex gap={12} wrap align="center" justify="space-between">
        <Flex gap={10} align="center">
          <span style={{ fontSize: 34, lineHeight: 1 }}>{iconEmoji(now.icon)}</span>
          <div>
            <div>
              <b style={{ fontSize: 18 }}>{deg(now.temp)}</b> <span>{now.label || '—'}</span>
            </div>
            <div style={{ color: cssColor.muted }}>{w.city}</div>
          </div>
        </Flex>
        <Flex gap={4} wrap align="center">
          <Tag>{'رطوبت ' + (now.humidity == null ? '—' : num(now.humidity) + '٪')}</Tag>
          <Tag>{'باد ' + (now.wind == null ? '—' : num(now.wind) + ' km/h')}</Tag>
          {first && <Tag>{deg(first.t_max) + ' / ' + deg(first.t_min)}</Tag>}
          {cityButton('تغییر شهر')}
        </Flex>
      </Flex>
      {days.length > 1 && (
        <Flex gap={8} style={{ marginTop: 10 }}>
          {days.slice(1, 4).map((d) => (
            <div key={d.date} data-testid="weather-day" style={{ flex: 1, textAlign: 'center', border: `1px solid ${cssColor.line}`, borderRadius: 8, padding: 6, minWidth: 0 }}>
              <div style={{ fontSize: 12, color: cssColor.muted }}>{d.jalali.split('/').slice(1).join('/')}</div>
              <div style={{ fontSize: 22 }}>{iconEmoji(d.icon) || '❔'}</div>
              <div style={{ fontSize: 12 }}>{deg(d.t_max) + '/' + deg(d.t_min)}</div>
              {d.risk !== 'low' && (
                <Tooltip title={d.advisories.map((a) => a.title).join(' · ')}>
                  <div data-testid="day-risk" style={{ height: 4, borderRadius: 2, marginTop: 4, background: cssColor[severityTone(d.risk)] }} />
                </Tooltip>
              )}
            </div>
          ))}
        </Flex>
      )}
      <div
        data-testid="risk-strip"
        style={{
          marginTop: 10,
          padding: '6px 10px',
          borderRadius: 6,
          fontSize: 13,
          fontWeight: 600,
          color,
          border: `1px solid color-mix(in srgb, ${color} 33%, transparent)`,
          background: `color-mix(in srgb, ${color} 8%, transparent)`,
        }}
      >
        {advisories.length === 0
          ? (w.risk_label ?? '') + ' — هشدارِ کاری ندارد'
          : (w.risk_label ?? '') + ' · ' + toPersianDigits(advisories.length) + ' هشدارِ کاری امروز'}
      </div>
      {advisories.length > 0 && (
        <Collapse
          ghost
          size="small"
          style={{ marginTop: 4 }}
          items={[
            {
              key: 'a',
              label: 'دیدنِ هشدارها و توصیه‌ها',
              children: advisories.map((a) => {
                const c = cssColor[severityTone(a.severity)]
                return (
                  <div key={a.code} style={{ borderInlineStart: `3px solid ${c}`, paddingInlineStart: 8, marginBottom: 8 }}>
                    <b style={{ color: c }}>{a.title}</b>
                    <div>{a.body}</div>
                  </div>
                )
              }),
            },
          ]}
        />
      )}
      {dialog}
    </Card>
  )
}
