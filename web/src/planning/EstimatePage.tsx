// Take-off sheets built from the catalogue's elements, their totals and purchase list, and
// the project's price list, assumptions and factors. Every figure is the server's.
import { DeleteOutlined, PlusOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Col, Flex, Form, Input, Modal, Row, Select, Spin, Table, Tabs, Tag, Typography } from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { useOnline } from '../data/offlineHooks'
import { listOf } from '../accounts/records'
import { cssColor } from '../shell/tokens'
import { NeedsInternetBanner, NumberField } from '../shell/ui'
import { faDigits, faNum, rial } from './EstimateFormats'
import { leftValue, SentSinceLoad } from './EstimateSaves'

export interface CatalogInput {
  key: string
  label: string
  unit: string
  default: number
}

export interface PriceEntry {
  desc: string
  unit: string
  price: number
  ref?: string
  date?: string
  [k: string]: unknown
}

export interface EstimateCatalog {
  elements: { key: string, title: string, group: string, inputs: CatalogInput[] }[]
  groups: string[]
  prices: Record<string, PriceEntry>
  assumptions: Record<string, { label: string, unit: string, value: number }>
  factors: Record<string, { label: string, value: number }>
}

export interface EstimateLine {
  id: string
  element_key: string
  title: string
  group: string
  inputs: Record<string, number>
  quantities: { key: string, label: string, value: number, unit: string, price_key: string }[]
  costs: { price_key: string, amount: number }[]
  total: number
  error?: string | null
}

export interface EstimateSheet {
  id: string
  title: string
  note?: string | null
  items: EstimateLine[]
  subtotal: number | null
  factor_multiplier: number | null
  total: number | null
  error?: string | null
}

interface MaterialRow {
  name: string
  qty: number
  unit: string
  buy: string
}

function useCatalog(projectId: string) {
  return useQuery({ queryKey: ['estimate-catalog', projectId], queryFn: () => api.estimateCatalog<EstimateCatalog>(projectId) })
}

/** A number box that saves when left; it keeps what was typed, whatever answer arrives. */
function SavingNumber({ initial, onLeave, amount, min, label }: { initial: number, onLeave: (v: number) => void, amount?: boolean, min?: number, label: string }) {
  const [value, setValue] = useState<number | null>(initial)
  return (
    <div onBlur={() => { const v = leftValue(value); if (v !== null) onLeave(v) }}>
      <NumberField value={value} onChange={setValue} amount={amount} min={min} aria-label={label} />
    </div>
  )
}

function SavingText({ initial, onLeave, placeholder, label }: { initial: string, onLeave: (v: string) => void, placeholder?: string, label: string }) {
  const [value, setValue] = useState(initial)
  return <Input value={value} placeholder={placeholder} aria-label={label} onChange={(e) => setValue(e.target.value)} onBlur={() => onLeave(value)} />
}

function LineCard({ projectId, sheetId, line, catalog, sent }: { projectId: string, sheetId: string, line: EstimateLine, catalog: EstimateCatalog, sent: SentSinceLoad<Record<string, number>> }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const element = catalog.elements.find((e) => e.key === line.element_key)
  const reload = async () => {
    await queryClient.invalidateQueries({ queryKey: ['estimate-sheet', projectId, sheetId] })
    await queryClient.invalidateQueries({ queryKey: ['estimate-materials', projectId, sheetId] })
  }
  const save = async (input: CatalogInput, v: number) => {
    const known = sent.known(line.id, line.inputs)
    if (v === (known[input.key] ?? input.default)) return
    try {
      await api.updateEstimateLine(projectId, sheetId, line.id, { inputs: sent.body(line.id, line.inputs, { [input.key]: v }) })
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'ذخیرهٔ ورودی انجام نشد'))
    }
  }
  const remove = async () => {
    try {
      await api.deleteEstimateLine(projectId, sheetId, line.id)
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'حذف نشد'))
    }
  }
  const cost = (key: string) => line.costs.find((c) => c.price_key === key)?.amount
  return (
    <Card
      size="small"
      title={<Flex gap={6} align="center" wrap>{line.title}<Tag>{line.group}</Tag></Flex>}
      extra={
        <Flex gap={8} align="center">
          <strong style={{ color: cssColor.success }}>{rial(line.total)}</strong>
          <Button danger type="text" icon={<DeleteOutlined />} aria-label="حذف المان" onClick={() => void remove()} />
        </Flex>
      }
      styles={{ header: { flexWrap: 'wrap', gap: 8 } }}
    >
      {line.error && <div style={{ color: cssColor.danger, marginBottom: 8 }}>{line.error}</div>}
      <Row gutter={[16, 8]}>
        <Col xs={24} md={10}>
          <Row gutter={[8, 0]}>
            {(element?.inputs ?? []).map((input) => (
              <Col span={12} key={input.key}>
                <div style={{ fontSize: 12, marginBottom: 2 }}>
                  {input.label} <span style={{ color: cssColor.muted }}>({input.unit})</span>
                </div>
                <SavingNumber initial={line.inputs[input.key] ?? input.default} amount label={input.label} onLeave={(v) => void save(input, v)} />
              </Col>
            ))}
          </Row>
        </Col>
        <Col xs={24} md={14}>
          <Table
            size="small"
            rowKey="key"
            pagination={false}
            dataSource={line.quantities}
            scroll={{ x: 'max-content' }}
            columns={[
              { title: 'متره', dataIndex: 'label' },
              { title: 'مقدار', key: 'v', render: (_: unknown, q: EstimateLine['quantities'][number]) => faNum(q.value) },
              { title: 'واحد', dataIndex: 'unit' },
              { title: 'هزینه', key: 'c', render: (_: unknown, q: EstimateLine['quantities'][number]) => rial(cost(q.price_key)) },
            ]}
          />
        </Col>
      </Row>
    </Card>
  )
}

function SheetView({ projectId, sheetId, catalog }: { projectId: string, sheetId: string, catalog: EstimateCatalog }) {
  const sheet = useQuery({ queryKey: ['estimate-sheet', projectId, sheetId], queryFn: () => api.estimateSheet<EstimateSheet>(projectId, sheetId) })
  const materials = useQuery({ queryKey: ['estimate-materials', projectId, sheetId], queryFn: () => api.estimateMaterials<{ rows: MaterialRow[] }>(projectId, sheetId) })
  const sent = useRef(new SentSinceLoad<Record<string, number>>()).current
  const s = sheet.data
  const multiplier = s?.factor_multiplier ?? 1
  const rows = listOf<MaterialRow>(materials.data?.rows)
  return (
    <Flex vertical gap={12}>
      <Card size="small" loading={sheet.isLoading && !s}>
        <Flex gap={24} wrap align="baseline">
          <div>جمع متره: <strong>{rial(s?.subtotal)}</strong></div>
          <div>ضریب اعمال‌شده: <strong>{faNum(multiplier, 3)}</strong></div>
          <div style={{ fontSize: 18 }}>جمع کل: <strong style={{ color: cssColor.success }}>{rial(s?.total)}</strong></div>
        </Flex>
        {multiplier !== 1 && <div style={{ color: cssColor.muted, marginTop: 6 }}>ضریب از تبِ «قیمت‌ها و مفروضات» می‌آید و روی جمع متره ضرب می‌شود.</div>}
        {s?.error && <div style={{ color: cssColor.danger, marginTop: 6 }}>{s.error}</div>}
      </Card>
      {s && s.items.length === 0 && <Card size="small">هنوز المانی افزوده نشده است.</Card>}
      {s?.items.map((line) => <LineCard key={line.id} projectId={projectId} sheetId={sheetId} line={line} catalog={catalog} sent={sent} />)}
      <Card size="small" title="مصالح و تدارکات — لیست خرید کل برگه">
        {rows.length === 0 ? (
          <span style={{ color: cssColor.muted }}>با افزودنِ المان، لیست خرید خودکار ساخته می‌شود.</span>
        ) : (
          <Table<MaterialRow>
            size="small"
            rowKey="name"
            pagination={false}
            dataSource={rows}
            scroll={{ x: 'max-content' }}
            columns={[
              { title: 'مصالح', dataIndex: 'name' },
              { title: 'مقدار', key: 'q', render: (_: unknown, r: MaterialRow) => faNum(r.qty) },
              { title: 'واحد', dataIndex: 'unit' },
              { title: 'پیشنهاد خرید', key: 'b', render: (_: unknown, r: MaterialRow) => (r.buy ? faDigits(r.buy) : '—') },
            ]}
          />
        )}
      </Card>
    </Flex>
  )
}

function ElementPicker({ projectId, sheetId, catalog, group, setGroup, onClose }: { projectId: string, sheetId: string, catalog: EstimateCatalog, group: string | undefined, setGroup: (g: string | undefined) => void, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [busy, setBusy] = useState(false)
  const add = async (key: string) => {
    setBusy(true)
    try {
      await api.addEstimateLine(projectId, sheetId, { element_key: key })
      onClose()
      await queryClient.invalidateQueries({ queryKey: ['estimate-sheet', projectId, sheetId] })
      await queryClient.invalidateQueries({ queryKey: ['estimate-materials', projectId, sheetId] })
      void message.success('المان افزوده شد')
    } catch (failure) {
      void message.error(errText(failure, 'افزودنِ المان انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  const rows = catalog.elements.filter((e) => !group || e.group === group)
  return (
    <Modal open title="انتخاب المان" width={720} footer={null} onCancel={onClose}>
      <Select allowClear placeholder="همهٔ گروه‌های کاری" value={group} onChange={(g) => setGroup(g ?? undefined)} options={catalog.groups.map((g) => ({ value: g, label: g }))} style={{ width: '100%', marginBottom: 12 }} />
      <Table
        size="small"
        rowKey="key"
        dataSource={rows}
        pagination={{ pageSize: 8 }}
        columns={[
          { title: 'المان', dataIndex: 'title' },
          { title: 'گروه', dataIndex: 'group' },
          { title: '', key: 'add', render: (_: unknown, e: { key: string }) => <Button type="link" loading={busy} onClick={() => void add(e.key)}>افزودن</Button> },
        ]}
      />
    </Modal>
  )
}

function NewSheetDialog({ projectId, onCreated, onClose }: { projectId: string, onCreated: (id: string) => void, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [busy, setBusy] = useState(false)
  const submit = async (f: { title: string, note?: string }) => {
    setBusy(true)
    try {
      const created = await api.createEstimateSheet<{ id: string }>(projectId, { title: f.title, note: f.note ?? '' })
      await queryClient.invalidateQueries({ queryKey: ['estimate-sheets', projectId] })
      onCreated(String(created.id))
      onClose()
      void message.success('برگهٔ برآورد ساخته شد')
    } catch (failure) {
      void message.error(errText(failure, 'ساختِ برگه انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal open title="ساخت گزارش متره و برآورد جدید" footer={null} onCancel={onClose}>
      <Form layout="vertical" onFinish={submit}>
        <Form.Item name="title" label="عنوان" rules={[{ required: true, whitespace: true, message: 'عنوان را وارد کنید' }]}>
          <Input placeholder="فاز ۱ — سفت‌کاری" />
        </Form.Item>
        <Form.Item name="note" label="یادداشت">
          <Input />
        </Form.Item>
        <Button type="primary" block htmlType="submit" loading={busy}>ساخت</Button>
      </Form>
    </Modal>
  )
}

function EstimateTab({ projectId, catalog }: { projectId: string, catalog: EstimateCatalog }) {
  const sheets = useQuery({ queryKey: ['estimate-sheets', projectId], queryFn: () => api.estimateSheets<{ id: string, title: string }[]>(projectId) })
  const [chosen, setChosen] = useState<string | null>(null)
  const [creating, setCreating] = useState(0)
  const [picking, setPicking] = useState(false)
  const [group, setGroup] = useState<string | undefined>()
  const list = listOf<{ id: string, title: string }>(sheets.data)
  const selected = chosen ?? list[0]?.id ?? null
  return (
    <Flex vertical gap={12}>
      <Flex gap={8} wrap>
        <Select
          style={{ flex: '1 1 200px', maxWidth: 360 }}
          placeholder={list.length ? 'برگهٔ برآورد را انتخاب کنید' : 'هنوز برگه‌ای ساخته نشده'}
          value={selected ?? undefined}
          onChange={(v) => setChosen(v)}
          options={list.map((s) => ({ value: s.id, label: s.title }))}
          notFoundContent="هنوز برگه‌ای ساخته نشده"
        />
        <Button onClick={() => setCreating((n) => n + 1)}>ساخت گزارش متره و برآورد جدید</Button>
        <Button type="primary" icon={<PlusOutlined />} disabled={!selected} onClick={() => setPicking(true)}>افزودن المان</Button>
      </Flex>
      {selected ? <SheetView key={selected} projectId={projectId} sheetId={selected} catalog={catalog} /> : <Card>برای شروع یک برگهٔ برآورد بسازید.</Card>}
      {creating > 0 && <NewSheetDialog key={creating} projectId={projectId} onCreated={setChosen} onClose={() => setCreating(0)} />}
      {picking && selected && <ElementPicker projectId={projectId} sheetId={selected} catalog={catalog} group={group} setGroup={setGroup} onClose={() => setPicking(false)} />}
    </Flex>
  )
}

function PricesTab({ projectId, catalog }: { projectId: string, catalog: EstimateCatalog }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const sentPrices = useRef(new SentSinceLoad<PriceEntry>()).current
  const afterSave = async () => {
    await queryClient.invalidateQueries({ queryKey: ['estimate-catalog', projectId] })
    await queryClient.invalidateQueries({ queryKey: ['estimate-sheet', projectId] })
    await queryClient.invalidateQueries({ queryKey: ['estimate-materials', projectId] })
  }
  const savePrice = async (key: string, change: Partial<PriceEntry>) => {
    const loaded = catalog.prices[key]
    if (!loaded) return
    const known = sentPrices.known(key, loaded)
    const field = Object.keys(change)[0] as 'price' | 'ref' | 'date'
    if ((known[field] ?? (field === 'price' ? undefined : '')) === change[field]) return
    const row = sentPrices.body(key, loaded, change)
    try {
      await api.setEstimatePrice(projectId, key, { price: row.price, ref: row.ref ?? '', date: row.date ?? '' })
      void message.success('قیمت ذخیره شد')
      await afterSave()
    } catch (failure) {
      void message.error(errText(failure, 'ذخیرهٔ قیمت انجام نشد'))
    }
  }
  const saveValue = async (kind: 'assumption' | 'factor', key: string, stored: number, v: number) => {
    if (v === stored) return
    try {
      if (kind === 'assumption') await api.setEstimateAssumption(projectId, key, v)
      else await api.setEstimateFactor(projectId, key, v)
      void message.success('ذخیره شد')
      await afterSave()
    } catch (failure) {
      void message.error(errText(failure, 'ذخیره نشد'))
    }
  }
  const prices = Object.entries(catalog.prices).map(([key, p]) => ({ key, ...p }))
  const assumptions = Object.entries(catalog.assumptions).map(([key, a]) => ({ key, ...a }))
  const factors = Object.entries(catalog.factors).map(([key, f]) => ({ key, ...f }))
  return (
    <Flex vertical gap={12}>
      <Card size="small" title="لیست قیمت پروژه">
        <Typography.Paragraph type="secondary">
          قیمت‌ها در سطحِ همین پروژه‌اند و همهٔ اعضا همین اعداد را می‌بینند. «مرجع» و «تاریخ» را پر کنید تا بعداً معلوم باشد این عدد از کجا آمده.
        </Typography.Paragraph>
        <Table
          size="small"
          rowKey="key"
          dataSource={prices}
          pagination={{ pageSize: 10, hideOnSinglePage: true }}
          scroll={{ x: 'max-content' }}
          columns={[
            { title: 'شرح', dataIndex: 'desc' },
            { title: 'واحد', dataIndex: 'unit' },
            { title: 'بهای واحد (ریال)', key: 'p', render: (_: unknown, r: (typeof prices)[number]) => <div style={{ minWidth: 150 }}><SavingNumber initial={r.price} amount min={0} label={'بهای ' + r.desc} onLeave={(v) => void savePrice(r.key, { price: v })} /></div> },
            { title: 'مرجع قیمت', key: 'r', render: (_: unknown, r: (typeof prices)[number]) => <SavingText initial={r.ref ?? ''} placeholder="استعلام / فاکتور" label={'مرجع ' + r.desc} onLeave={(v) => void savePrice(r.key, { ref: v })} /> },
            {
              title: 'تاریخ قیمت',
              key: 'd',
              render: (_: unknown, r: (typeof prices)[number]) => (
                <div title="میلادی — YYYY-MM-DD"><SavingText initial={r.date ?? ''} placeholder="2026-09-01" label={'تاریخ ' + r.desc} onLeave={(v) => void savePrice(r.key, { date: v })} /></div>
              ),
            },
          ]}
        />
      </Card>
      <Row gutter={[12, 12]}>
        <Col xs={24} lg={12}>
          <Card size="small" title="مفروضات">
            <Table
              size="small"
              rowKey="key"
              pagination={false}
              dataSource={assumptions}
              columns={[
                { title: 'مفروض', dataIndex: 'label' },
                { title: 'واحد', dataIndex: 'unit' },
                { title: 'مقدار', key: 'v', render: (_: unknown, a: (typeof assumptions)[number]) => <SavingNumber initial={a.value} amount min={0} label={a.label} onLeave={(v) => void saveValue('assumption', a.key, a.value, v)} /> },
              ]}
            />
          </Card>
        </Col>
        <Col xs={24} lg={12}>
          <Card size="small" title="ضرایب اختیاری">
            <Typography.Paragraph type="secondary">پیش‌فرض ۱ یعنی بدون اثر. برای ۱۰٪ سود، ۱٫۱۰ بگذارید.</Typography.Paragraph>
            <Table
              size="small"
              rowKey="key"
              pagination={false}
              dataSource={factors}
              columns={[
                { title: 'ضریب', dataIndex: 'label' },
                { title: 'مقدار', key: 'v', render: (_: unknown, f: (typeof factors)[number]) => <SavingNumber initial={f.value} min={0} label={f.label} onLeave={(v) => void saveValue('factor', f.key, f.value, v)} /> },
              ]}
            />
          </Card>
        </Col>
      </Row>
    </Flex>
  )
}

export function EstimatePage() {
  const { projectId = '' } = useParams()
  const online = useOnline()
  if (!online) return <NeedsInternetBanner what="متره و برآورد" />
  return <EstimateContent projectId={projectId} />
}

function EstimateContent({ projectId }: { projectId: string }) {
  const catalog = useCatalog(projectId)
  const c = catalog.data
  return (
    <Tabs
      items={[
        { key: 'estimate', label: 'برآورد', children: c ? <EstimateTab projectId={projectId} catalog={c} /> : <Card><Spin /></Card> },
        { key: 'prices', label: 'قیمت‌ها و مفروضات', children: c ? <PricesTab projectId={projectId} catalog={c} /> : <Card><Spin /></Card> },
      ]}
    />
  )
}

export default EstimatePage
