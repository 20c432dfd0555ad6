// The store's register: every item with its coding, owner, condition and the stock the server works out.
import { App, Button, Col, Form, Input, Modal, Row, Select, Space, Table, Tag, Tooltip, type TableColumnsType } from 'antd'
import { useQuery } from '@tanstack/react-query'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { useOfflineSave } from '../data/offlineHooks'
import type { RecordData } from '../data/offlineStore'
import { formatDate } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { NumberField, numberFieldRule, OfflineBanner } from '../shell/ui'
import { useWarehouseCoding } from './useWarehouseCoding'
import {
  qtyText,
  SAVE_FAILED_LABEL,
  textOrDash,
  type RegisterAnswer,
  type RegisterRow,
} from './warehouseTypes'

const OFFLINE_NOTE =
  'رجیستر و موجودی را سرور می‌سازد؛ آفلاین آخرین فهرستِ دریافت‌شده دیده نمی‌شود. ثبتِ قلمِ تازه در صف می‌ماند.'
const CONSIGNED = 'AM'
const BAD_CONDITIONS = new Set(['missing', 'needs_repair'])

/** The fields the register form writes; every one is sent, a cleared one as null so that an edit clears it. */
export const ITEM_FIELDS = [
  'name',
  'unit',
  'group',
  'owner',
  'consignor',
  'source',
  'condition',
  'location',
  'custodian',
  'min_stock',
  'tracking_code',
  'note',
] as const

type ItemFields = Partial<Record<(typeof ITEM_FIELDS)[number], unknown>>

export function itemBody(values: ItemFields): RecordData {
  const out: RecordData = {}
  for (const key of ITEM_FIELDS) {
    const value = values[key]
    out[key] = value === undefined || value === '' ? null : value
  }
  if (out.owner !== CONSIGNED) out.consignor = null
  return out
}

function rowKey(row: RegisterRow): string {
  return row.id ?? 'x:' + row.name
}

export function WarehouseRegisterTab() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const { options } = useWarehouseCoding(projectId)
  const register = useQuery({
    queryKey: ['warehouse-register', projectId],
    queryFn: () => api.warehouseRegister<RegisterAnswer>(projectId),
    enabled: projectId !== '',
    retry: 1,
  })
  const save = useOfflineSave(projectId, 'inventory_item')
  const [form] = Form.useForm<ItemFields>()
  const owner = Form.useWatch('owner', form)
  const [open, setOpen] = useState(false)
  const [editing, setEditing] = useState<RegisterRow | null>(null)
  const { busy, run } = useBusyRun(message.error)

  const rows: RegisterRow[] = register.data ? [...register.data.items, ...register.data.unregistered] : []
  const offline = register.data === undefined && !register.isLoading

  function openNew() {
    setEditing(null)
    form.resetFields()
    setOpen(true)
  }
  function openEdit(row: RegisterRow) {
    setEditing(row)
    form.resetFields()
    const values: ItemFields = {}
    for (const key of ITEM_FIELDS) values[key] = row[key] ?? undefined
    form.setFieldsValue(values)
    setOpen(true)
  }

  function submit(values: ItemFields) {
    const edit = editing
    return run(SAVE_FAILED_LABEL, async () => {
      const fields = itemBody(values)
      if (edit?.id) {
        const id = edit.id
        await save(fields, () => api.updateWarehouseItem(projectId, id, fields), id)
      } else {
        await save(fields, (id) => api.createWarehouseItem(projectId, { ...fields, id }))
      }
      void register.refetch()
      setOpen(false)
      setEditing(null)
      form.resetFields()
      message.success(edit ? 'شناسنامه به‌روز شد' : 'قلم تازه ثبت شد')
    })
  }

  const columns: TableColumnsType<RegisterRow> = [
    {
      key: 'code',
      title: 'کد',
      width: 96,
      render: (_, r) =>
        r.code !== undefined && r.code !== null ? (
          toPersianDigits(r.code)
        ) : (
          <Tooltip title="این کالا حرکت دارد ولی هنوز شناسنامه‌ای برایش ساخته نشده">
            <Tag>بی‌شناسنامه</Tag>
          </Tooltip>
        ),
    },
    {
      key: 'name',
      title: 'کالا / تجهیز',
      render: (_, r) => (
        <Space size={4} wrap>
          {r.name}
          {r.ambiguous && (
            <Tooltip title="چند قلم با همین نام ثبت شده، پس این حرکت‌ها به هیچ‌کدام نسبت داده نشد">
              <Tag color="orange">نامِ تکراری</Tag>
            </Tooltip>
          )}
        </Space>
      ),
    },
    { key: 'group', title: 'گروه', render: (_, r) => textOrDash(r.group_label) },
    {
      key: 'owner',
      title: 'مالک',
      render: (_, r) =>
        r.owner ? (
          <Tag color={r.owner === CONSIGNED ? 'purple' : 'blue'}>
            {(r.owner_label ?? r.owner) + (r.consignor ? ' — ' + r.consignor : '')}
          </Tag>
        ) : (
          '—'
        ),
    },
    { key: 'unit', title: 'واحد', render: (_, r) => textOrDash(r.stock_unit ?? r.unit) },
    { key: 'in', title: 'ورود', render: (_, r) => qtyText(r.total_in) },
    { key: 'out', title: 'خروج', render: (_, r) => qtyText(r.total_out) },
    {
      key: 'stock',
      title: 'موجودی',
      render: (_, r) => (
        <div>
          {/* a negative stock reads with its sign first */}
          <strong dir="ltr" style={r.alert ? { color: cssColor.danger } : undefined}>
            {qtyText(r.stock)}
          </strong>
          {(r.other_units ?? []).map((u) => (
            <div key={u.unit}>
              <Tooltip title="حرکت‌هایی با واحدِ دیگر؛ در موجودی جمع نشده‌اند">
                <Tag style={{ marginTop: 4 }}>
                  {u.unit + ': ' + toPersianDigits(String(u.in)) + ' ورود، ' + toPersianDigits(String(u.out)) + ' خروج'}
                </Tag>
              </Tooltip>
            </div>
          ))}
        </div>
      ),
    },
    {
      key: 'condition',
      title: 'وضعیت فیزیکی',
      render: (_, r) =>
        r.condition ? (
          <Tag color={BAD_CONDITIONS.has(r.condition) ? 'red' : 'green'}>{r.condition_label ?? r.condition}</Tag>
        ) : (
          '—'
        ),
    },
    { key: 'location', title: 'محل نگهداری', render: (_, r) => textOrDash(r.location) },
    { key: 'custodian', title: 'مسئول نگهداری', render: (_, r) => textOrDash(r.custodian) },
    { key: 'first_in', title: 'ورود اولیه', render: (_, r) => (r.first_in_on ? formatDate(r.first_in_on) : '—') },
    {
      key: 'actions',
      width: 72,
      render: (_, r) =>
        r.id ? (
          <Button size="small" onClick={() => openEdit(r)}>
            ویرایش
          </Button>
        ) : null,
    },
  ]

  return (
    <>
      {offline && <OfflineBanner note={OFFLINE_NOTE} />}
      <div style={{ marginBottom: 12 }}>
        <Button type="primary" onClick={openNew}>
          تعریف قلم تازه
        </Button>
      </div>
      <Table<RegisterRow>
        rowKey={rowKey}
        size="small"
        columns={columns}
        dataSource={rows}
        loading={register.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
      />

      <Modal
        open={open}
        width={720}
        footer={null}
        title={editing ? 'ویرایش ' + editing.name : 'تعریف قلم تازه'}
        onCancel={() => setOpen(false)}
      >
        <Form<ItemFields> form={form} layout="vertical" requiredMark={false} onFinish={(v) => void submit(v)}>
          <Row gutter={12}>
            <Col xs={24} sm={12}>
              <Form.Item
                label="نام کالا / تجهیز"
                name="name"
                rules={[{ required: true, whitespace: true, message: 'نام لازم است' }]}
              >
                <Input placeholder="دریل بتن‌کن ۵ کیلویی" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="واحد" name="unit">
                <Input placeholder="دستگاه، کیسه، عدد …" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="گروه کالایی" name="group">
                <Select allowClear options={options('group')} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="مالک" name="owner" extra="روزِ تحویلِ کارگاه، همین ستون تعیین‌کننده است">
                <Select allowClear options={options('owner')} />
              </Form.Item>
            </Col>
            {owner === CONSIGNED && (
              <Col span={24}>
                <Form.Item
                  label="پیمانکارِ امانی‌دهنده"
                  name="consignor"
                  rules={[{ required: true, whitespace: true, message: 'امانی از چه کسی؟' }]}
                >
                  <Input placeholder="شرکت داربست‌سازان البرز" />
                </Form.Item>
              </Col>
            )}
            <Col xs={24} sm={12}>
              <Form.Item label="منبع تامین" name="source">
                <Select allowClear options={options('source')} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="وضعیت فیزیکی" name="condition">
                <Select allowClear options={options('condition')} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="محل نگهداری" name="location">
                <Input placeholder="انبار مرکزی" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="مسئول نگهداری" name="custodian">
                <Input placeholder="نگهبان کارگاه" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="حداقل موجودی (برای هشدار)" name="min_stock" rules={[numberFieldRule]}>
                <NumberField min={0} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="کد رهگیری / QR" name="tracking_code">
                <Input placeholder="QR-0001" />
              </Form.Item>
            </Col>
            <Col span={24}>
              <Form.Item label="یادداشت" name="note">
                <Input.TextArea rows={2} />
              </Form.Item>
            </Col>
          </Row>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default WarehouseRegisterTab
