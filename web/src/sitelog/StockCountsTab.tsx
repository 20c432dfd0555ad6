// Physical counts of the store, which the server compares with the system stock of their day.
import { useQuery } from '@tanstack/react-query'
import { App, Button, Col, Form, Input, Modal, Row, Select, Space, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { useLocalRecords, useOfflineSave } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate } from '../shell/helpers'
import { formatNumberText, NumberField, numberFieldRule, OfflineBanner } from '../shell/ui'
import { filledFields } from './recordDialog'
import {
  itemOptions,
  qtyText,
  SAVE_FAILED_LABEL,
  searchByLabel,
  textOrDash,
  withItemDefaults,
  type InventoryItem,
} from './warehouseTypes'

export interface StockCount {
  id: string
  item_id?: string | null
  item_name?: string | null
  counted_qty: number
  counted_on?: string | null
  cause?: string | null
  action?: string | null
  system_qty?: number | null
  variance?: number | null
}

type CountFields = Partial<Omit<StockCount, 'id' | 'system_qty' | 'variance'>>

const OFFLINE_NOTE = 'مغایرت را سرور حساب می‌کند، پس آفلاین این فهرست دیده نمی‌شود. شمارشِ تازه در صف می‌ماند.'

export function VarianceTag({ variance }: { variance: number | null | undefined }) {
  if (variance === null || variance === undefined) return <Tag>شمارش نشده</Tag>
  if (variance === 0) return <Tag color="green">بدون مغایرت</Tag>
  return (
    <Tag color="red">
      <span dir="ltr">{(variance > 0 ? '+' : '') + formatNumberText(variance)}</span>
    </Tag>
  )
}

const COLUMNS: TableColumnsType<StockCount> = [
  { key: 'item', title: 'کالا', render: (_, r) => textOrDash(r.item_name) },
  { key: 'on', title: 'تاریخ شمارش', render: (_, r) => (r.counted_on ? formatDate(r.counted_on) : '—') },
  { key: 'system', title: 'موجودی سامانه', render: (_, r) => qtyText(r.system_qty) },
  { key: 'counted', title: 'شمارشِ فیزیکی', render: (_, r) => qtyText(r.counted_qty) },
  { key: 'variance', title: 'مغایرت', render: (_, r) => <VarianceTag variance={r.variance} /> },
  { key: 'cause', title: 'علت', render: (_, r) => textOrDash(r.cause) },
  { key: 'action', title: 'اقدام اصلاحی', render: (_, r) => textOrDash(r.action) },
]

export function StockCountsTab() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const list = useQuery({
    queryKey: ['stock-counts', projectId],
    queryFn: () => api.stockCounts<StockCount[]>(projectId),
    enabled: projectId !== '',
    retry: 1,
  })
  const items = useLocalRecords<InventoryItem>(projectId, 'inventory_item')
  const save = useOfflineSave(projectId, 'stock_count')
  const [form] = Form.useForm<CountFields>()
  const [open, setOpen] = useState(false)
  const { busy, run } = useBusyRun(message.error)

  function submit(values: CountFields) {
    return run(SAVE_FAILED_LABEL, async () => {
      const fields = filledFields(withItemDefaults(values, items.rows, false))
      await save(fields, (id) => api.createStockCount(projectId, { ...fields, id }))
      void list.refetch()
      setOpen(false)
      form.resetFields()
      message.success('شمارش ثبت شد')
    })
  }

  return (
    <>
      {list.data === undefined && !list.isLoading && <OfflineBanner note={OFFLINE_NOTE} />}
      <Space style={{ marginBottom: 12 }} wrap>
        <Button
          type="primary"
          onClick={() => {
            void items.reload()
            setOpen(true)
          }}
        >
          ثبت شمارشِ فیزیکی
        </Button>
        <Typography.Text type="secondary">شمارش فقط ثبت می‌شود و موجودیِ سامانه را تغییر نمی‌دهد</Typography.Text>
      </Space>
      <Table<StockCount>
        rowKey="id"
        size="small"
        columns={COLUMNS}
        dataSource={list.data ?? []}
        loading={list.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
      />
      <Modal open={open} width={620} footer={null} title="شمارشِ فیزیکیِ انبار" onCancel={() => setOpen(false)}>
        <Form<CountFields> form={form} layout="vertical" requiredMark={false} onFinish={(v) => void submit(v)}>
          <Row gutter={12}>
            <Col xs={24} sm={12}>
              <Form.Item label="قلمِ ثبت‌شده" name="item_id">
                <Select allowClear showSearch={searchByLabel} options={itemOptions(items.rows)} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="یا نامِ کالا" name="item_name">
                <Input placeholder="سیمان تیپ ۲" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item
                label="شمارشِ فیزیکی"
                name="counted_qty"
                rules={[numberFieldRule, { required: true, message: 'عددِ شمارش لازم است' }]}
              >
                <NumberField min={0} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="تاریخ شمارش" name="counted_on">
                <JalaliInput showHint={false} />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="علت مغایرت" name="cause">
            <Input placeholder="ریخت‌وپاش، ثبت‌نشدنِ خروج، …" />
          </Form.Item>
          <Form.Item label="اقدام اصلاحی" name="action">
            <Input.TextArea rows={2} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default StockCountsTab
