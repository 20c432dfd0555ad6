// Price enquiries: competing offers for a purchase or a subcontract, sent for a decision,
// then one offer selected or all rejected.
import { DeleteOutlined, FileOutlined, PlusOutlined, UploadOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Card, Flex, Form, Input, Modal, Radio, Segmented, Spin, Table, Tag, Typography } from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api, type PresignAnswer } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { useOnline } from '../data/offlineHooks'
import { listOf } from '../accounts/records'
import { formatDate } from '../shell/helpers'
import { openExternal } from '../shell/openExternal'
import { cssColor } from '../shell/tokens'
import { DetailPane, ListDetail, ListTable, NeedsInternetBanner, NumberField, useWideLayout } from '../shell/ui'
import { rial } from './EstimateFormats'

export interface QuotationItem {
  id: string
  vendor_name: string
  vendor_phone?: string | null
  amount: number
  delivery_days?: number | null
  note?: string | null
  has_attachment?: boolean
}

export interface Quotation {
  id: string
  title: string
  description?: string | null
  kind: 'purchase' | 'contractor'
  status: 'draft' | 'sent' | 'decided' | 'rejected'
  item_count: number
  min_amount?: number | null
  max_amount?: number | null
  needed_by?: string | null
  selected_item_id?: string | null
  decision_note?: string | null
  decided_at?: string | null
  items?: QuotationItem[]
}

export const QUOTATION_STATUSES: readonly { code: Quotation['status'], label: string, color?: string }[] = [
  { code: 'draft', label: 'پیش‌نویس' },
  { code: 'sent', label: 'در انتظار تصمیم', color: 'orange' },
  { code: 'decided', label: 'تصمیم‌گرفته', color: 'green' },
  { code: 'rejected', label: 'رد شده', color: 'red' },
]

function StatusTag({ status }: { status: string }) {
  const s = QUOTATION_STATUSES.find((x) => x.code === status)
  return <Tag color={s?.color}>{s?.label ?? status}</Tag>
}

/** The list's price range: one amount when lowest and highest are equal. */
export function priceRange(q: Pick<Quotation, 'min_amount' | 'max_amount'>): string {
  if (q.min_amount == null) return '—'
  if (q.max_amount == null || q.max_amount === q.min_amount) return rial(q.min_amount)
  return rial(q.min_amount) + ' — ' + rial(q.max_amount)
}

/** Ids of the offers carrying "کمترین": every one at the lowest amount, when there is more than one offer. */
export function lowestIds(items: readonly QuotationItem[]): Set<string> {
  if (items.length < 2) return new Set()
  const min = Math.min(...items.map((i) => i.amount))
  return new Set(items.filter((i) => i.amount === min).map((i) => i.id))
}

interface OfferFields {
  vendor_name?: string
  amount?: number | null
  delivery_days?: number | null
  vendor_phone?: string
  note?: string
  file?: File | null
}

interface EnquiryFields {
  title: string
  kind: Quotation['kind']
  description?: string
  offers: OfferFields[]
}

type PutFile = (url: string, init: { method: 'PUT', headers: Record<string, string>, body: Blob }) => Promise<{ ok: boolean, status: number }>

/** Uploads the offers' files one at a time, then creates the enquiry; a refused upload stops everything. */
export async function submitEnquiry(projectId: string, f: EnquiryFields, put: PutFile = (u, i) => fetch(u, i)): Promise<void> {
  const items: Record<string, unknown>[] = []
  for (const o of f.offers) {
    const item: Record<string, unknown> = { vendor_name: o.vendor_name, amount: o.amount }
    if (o.vendor_phone !== undefined) item.vendor_phone = o.vendor_phone
    if (o.delivery_days !== undefined) item.delivery_days = o.delivery_days
    if (o.note !== undefined) item.note = o.note
    if (o.file) {
      const answer = await api.quotationPresign<PresignAnswer>(projectId, o.file.name, o.file.size)
      const stored = await put(answer.url, {
        method: 'PUT',
        headers: { 'Content-Type': answer.content_type || 'application/octet-stream' },
        body: o.file,
      })
      if (!stored.ok) throw new Error('آپلودِ «' + o.file.name + '» ناموفق بود (' + stored.status + ')')
      item.media_key = answer.key
      item.file_name = o.file.name
    }
    items.push(item)
  }
  const body: Record<string, unknown> = { title: f.title, kind: f.kind, items }
  if (f.description !== undefined) body.description = f.description
  await api.createQuotation(projectId, body)
}

function FileChoice({ value, onChange }: { value?: File | null, onChange?: (f: File | null) => void }) {
  const input = useRef<HTMLInputElement>(null)
  return (
    <Flex gap={8} align="center" wrap>
      <input ref={input} type="file" hidden onChange={(e) => { onChange?.(e.target.files?.[0] ?? null); e.target.value = '' }} />
      <Button icon={<UploadOutlined />} onClick={() => input.current?.click()}>عکس یا PDF</Button>
      {value && <span style={{ color: cssColor.muted, overflowWrap: 'anywhere' }}>{value.name}</span>}
    </Flex>
  )
}

const EMPTY_OFFERS: OfferFields[] = [{}, {}, {}]

function NewEnquiryDialog({ projectId, open, onClose }: { projectId: string, open: boolean, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<EnquiryFields>()
  const [busy, setBusy] = useState(false)
  const submit = async (f: EnquiryFields) => {
    setBusy(true)
    try {
      await submitEnquiry(projectId, f)
      await queryClient.invalidateQueries({ queryKey: ['quotations', projectId] })
      form.resetFields()
      onClose()
      void message.success('استعلام ثبت شد')
    } catch (failure) {
      void message.error(errText(failure, 'ثبت استعلام انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal open={open} title="استعلام جدید" width={760} footer={null} onCancel={onClose} forceRender>
      <Form<EnquiryFields> form={form} layout="vertical" onFinish={submit} initialValues={{ kind: 'purchase', offers: EMPTY_OFFERS }}>
        <Form.Item name="title" label="موضوع" rules={[{ required: true, whitespace: true, message: 'موضوع را وارد کنید' }]}>
          <Input placeholder="خرید سیستم کامپیوتری" />
        </Form.Item>
        <Form.Item name="kind" label="نوع">
          <Radio.Group optionType="button" buttonStyle="solid" options={[{ value: 'purchase', label: 'خرید' }, { value: 'contractor', label: 'پیمانکار' }]} />
        </Form.Item>
        <Form.Item name="description" label="شرح / مشخصات">
          <Input.TextArea rows={2} />
        </Form.Item>
        <Typography.Text strong>پیشنهادها</Typography.Text>
        <div style={{ color: cssColor.muted, marginBottom: 8 }}>برای ارسال حداقل دو پیشنهاد لازم است. پیش‌فاکتور اختیاری است.</div>
        <Form.List name="offers">
          {(fields, { add, remove }) => (
            <Flex vertical gap={8}>
              {fields.map((field, i) => (
                <Card
                  key={field.key}
                  size="small"
                  title={'پیشنهاد ' + toPersianDigits(i + 1)}
                  extra={fields.length > 2 && <Button danger size="small" type="text" icon={<DeleteOutlined />} aria-label="حذف پیشنهاد" onClick={() => remove(field.name)} />}
                >
                  <Flex gap={8} wrap>
                    <Form.Item name={[field.name, 'vendor_name']} label="فروشنده / پیمانکار" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]} style={{ flex: '1 1 200px' }}>
                      <Input />
                    </Form.Item>
                    <Form.Item name={[field.name, 'amount']} label="مبلغ (ریال)" rules={[{ required: true, message: 'مبلغ را وارد کنید' }]} style={{ flex: '1 1 180px' }}>
                      <NumberField amount integer min={0} />
                    </Form.Item>
                    <Form.Item name={[field.name, 'delivery_days']} label="تحویل (روز)" style={{ flex: '0 1 120px' }}>
                      <NumberField integer min={0} />
                    </Form.Item>
                  </Flex>
                  <Flex gap={8} wrap>
                    <Form.Item name={[field.name, 'vendor_phone']} label="تلفن" style={{ flex: '1 1 160px' }}>
                      <Input />
                    </Form.Item>
                    <Form.Item name={[field.name, 'note']} label="توضیح / شرایط" style={{ flex: '2 1 240px' }}>
                      <Input placeholder="گارانتی، نحوهٔ پرداخت ..." />
                    </Form.Item>
                  </Flex>
                  <Form.Item name={[field.name, 'file']} label="پیش‌فاکتور (اختیاری)" style={{ marginBottom: 0 }}>
                    <FileChoice />
                  </Form.Item>
                </Card>
              ))}
              <Button type="dashed" block icon={<PlusOutlined />} onClick={() => add({})}>افزودن پیشنهاد</Button>
            </Flex>
          )}
        </Form.List>
        <Button type="primary" block htmlType="submit" loading={busy} style={{ marginTop: 16 }}>ثبت استعلام</Button>
      </Form>
    </Modal>
  )
}

function EnquiryPane({ projectId, quotationId, onClose }: { projectId: string, quotationId: string, onClose: () => void }) {
  const { message, modal } = App.useApp()
  const queryClient = useQueryClient()
  const [note, setNote] = useState('')
  const [busy, setBusy] = useState(false)
  const q = useQuery({ queryKey: ['quotation', projectId, quotationId], queryFn: () => api.quotation<Quotation>(projectId, quotationId) })
  const reload = async () => {
    await queryClient.invalidateQueries({ queryKey: ['quotations', projectId] })
    await queryClient.invalidateQueries({ queryKey: ['quotation', projectId, quotationId] })
  }
  const send = async () => {
    try {
      await api.sendQuotation(projectId, quotationId)
      void message.success('برای تصمیم‌گیری ارسال شد')
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'ارسال انجام نشد'))
    }
  }
  const decide = async (body: Record<string, unknown>) => {
    setBusy(true)
    try {
      await api.decideQuotation(projectId, quotationId, body)
      setNote('')
      void message.success('تصمیم ثبت شد')
      await reload()
    } catch (failure) {
      void message.error(errText(failure, 'ثبت تصمیم انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  const open = async (item: QuotationItem) => {
    try {
      const link = await api.quotationItemUrl(projectId, quotationId, item.id)
      await openExternal(link.url)
    } catch (failure) {
      void message.error(errText(failure, 'باز‌کردنِ پیش‌فاکتور ممکن نشد'))
    }
  }
  const data = q.data
  if (!data) {
    return (
      <DetailPane title={<Flex gap={8} align="center">استعلام <Spin size="small" /></Flex>} width={820} onClose={onClose} loading={q.isLoading} />
    )
  }
  const items = data.items ?? []
  const lowest = lowestIds(items)
  const columns = [
    {
      title: 'فروشنده / پیمانکار',
      key: 'vendor',
      render: (_: unknown, i: QuotationItem) => (
        <div>
          <Flex gap={6} align="center" wrap>
            <strong>{i.vendor_name}</strong>
            {data.selected_item_id === i.id && <Tag color="green">انتخاب‌شده</Tag>}
          </Flex>
          {i.vendor_phone && <div style={{ fontSize: 12, color: cssColor.muted }}>{i.vendor_phone}</div>}
        </div>
      ),
    },
    {
      title: 'مبلغ',
      key: 'amount',
      render: (_: unknown, i: QuotationItem) => (
        <Flex gap={6} align="center" wrap>
          <span>{rial(i.amount)}</span>
          {lowest.has(i.id) && <Tag>کمترین</Tag>}
        </Flex>
      ),
    },
    { title: 'تحویل', key: 'days', render: (_: unknown, i: QuotationItem) => (i.delivery_days == null ? '—' : toPersianDigits(i.delivery_days) + ' روز') },
    { title: 'توضیح', key: 'note', render: (_: unknown, i: QuotationItem) => i.note || '—' },
    {
      title: 'پیش‌فاکتور',
      key: 'file',
      render: (_: unknown, i: QuotationItem) =>
        i.has_attachment ? <Button type="link" icon={<FileOutlined />} onClick={() => void open(i)}>باز کردن</Button> : '—',
    },
    ...(data.status === 'sent'
      ? [{
          title: '',
          key: 'select',
          render: (_: unknown, i: QuotationItem) => (
            <Button
              size="small"
              type="primary"
              loading={busy}
              onClick={() =>
                modal.confirm({
                  title: 'انتخاب این پیشنهاد',
                  content: '«' + i.vendor_name + '» به مبلغ ' + rial(i.amount) + ' انتخاب شود؟',
                  okText: 'انتخاب',
                  cancelText: 'انصراف',
                  onOk: () => decide({ action: 'select', selected_item_id: i.id, note }),
                })
              }
            >
              انتخاب
            </Button>
          ),
        }]
      : []),
  ]
  return (
    <DetailPane title={<Flex gap={8} align="center" wrap>{data.title}<StatusTag status={data.status} /></Flex>} width={820} onClose={onClose}>
      {data.description && <Typography.Paragraph style={{ whiteSpace: 'pre-wrap' }}>{data.description}</Typography.Paragraph>}
      {data.needed_by && <Typography.Paragraph>{'مهلت: ' + formatDate(data.needed_by)}</Typography.Paragraph>}
      <Table<QuotationItem>
        rowKey="id"
        size="small"
        pagination={false}
        dataSource={items}
        columns={columns}
        scroll={{ x: 'max-content' }}
        rowClassName={(i) => (data.selected_item_id === i.id ? 'ant-table-row-selected' : '')}
        style={{ marginBottom: 12 }}
      />
      {data.status === 'draft' && (
        <Alert
          type="info"
          showIcon
          title="پیش‌نویس"
          description={
            <Flex vertical gap={8} align="flex-start">
              <span>پس از ارسال، قیمت‌ها قفل می‌شوند و دیگر قابل ویرایش نیستند.</span>
              <Button type="primary" onClick={() => void send()}>ارسال برای تصمیم‌گیری</Button>
            </Flex>
          }
        />
      )}
      {data.status === 'sent' && (
        <Card size="small" title="تصمیم">
          <Input.TextArea rows={2} value={note} onChange={(e) => setNote(e.target.value)} placeholder="دلیل انتخاب یا رد — برای رد کردن اجباری است" style={{ marginBottom: 8 }} />
          <Button danger loading={busy} onClick={() => void decide({ action: 'reject', note })}>رد همهٔ پیشنهادها</Button>
        </Card>
      )}
      {(data.status === 'decided' || data.status === 'rejected') && (
        <Alert
          type={data.status === 'decided' ? 'success' : 'error'}
          showIcon
          title={data.status === 'decided' ? 'تصمیم گرفته شد' : 'همهٔ پیشنهادها رد شد'}
          description={
            (data.decision_note || data.decided_at) && (
              <div style={{ fontSize: 12, color: cssColor.muted }}>
                {data.decision_note && <div>{data.decision_note}</div>}
                {data.decided_at && <div>{formatDate(data.decided_at)}</div>}
              </div>
            )
          }
        />
      )}
    </DetailPane>
  )
}

export function QuotationsPage() {
  const { projectId = '' } = useParams()
  const online = useOnline()
  const wide = useWideLayout()
  const [status, setStatus] = useState<string>('all')
  const [selected, setSelected] = useState<string | null>(null)
  const [creating, setCreating] = useState(false)
  const code = status === 'all' ? undefined : status
  const list = useQuery({
    queryKey: code ? ['quotations', projectId, code] : ['quotations', projectId],
    queryFn: () => api.quotations<Quotation[]>(projectId, code),
    enabled: online,
  })
  if (!online) return <NeedsInternetBanner what="استعلام بها" />
  const rows = listOf<Quotation>(list.data)
  const columns = [
    { title: 'موضوع', key: 'title', render: (_: unknown, q: Quotation) => q.title },
    ...(wide ? [] : [
      { title: 'نوع', key: 'kind', render: (_: unknown, q: Quotation) => (q.kind === 'contractor' ? 'پیمانکار' : 'خرید') },
      { title: 'تعداد پیشنهاد', key: 'count', render: (_: unknown, q: Quotation) => toPersianDigits(q.item_count) },
      { title: 'بازهٔ قیمت', key: 'range', render: (_: unknown, q: Quotation) => priceRange(q) },
    ]),
    { title: 'وضعیت', key: 'status', render: (_: unknown, q: Quotation) => <StatusTag status={q.status} /> },
    ...(wide ? [] : [{ title: 'مهلت', key: 'needed', render: (_: unknown, q: Quotation) => (q.needed_by ? formatDate(q.needed_by) : '—') }]),
  ]
  const table = (
    <ListTable<Quotation>
      loading={list.isLoading}
      dataSource={rows}
      columns={columns}
      scroll={{ x: 'max-content' }}
      locale={{ emptyText: 'استعلامی ثبت نشده است.' }}
      selected={selected}
      onSelect={setSelected}
    />
  )
  return (
    <Card
      title="استعلام بها"
      extra={<Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>استعلام جدید</Button>}
    >
      <Segmented
        value={status}
        onChange={(v) => setStatus(String(v))}
        options={[{ value: 'all', label: 'همه' }, ...QUOTATION_STATUSES.map((s) => ({ value: s.code, label: s.label }))]}
        style={{ marginBottom: 12, maxWidth: '100%', overflowX: 'auto' }}
      />
      <ListDetail
        list={table}
        ids={rows.map((q) => q.id)}
        selected={selected}
        onSelect={(id) => setSelected(id == null ? null : String(id))}
        placeholder="یک استعلام را انتخاب کنید"
        detail={selected ? <EnquiryPane key={selected} projectId={projectId} quotationId={selected} onClose={() => setSelected(null)} /> : null}
      />
      <NewEnquiryDialog projectId={projectId} open={creating} onClose={() => setCreating(false)} />
    </Card>
  )
}

export default QuotationsPage
