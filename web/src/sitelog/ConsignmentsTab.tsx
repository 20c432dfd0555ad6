// Equipment that subcontractors lend the site, and whether it went back by its due day (the server decides).
import { useQuery } from '@tanstack/react-query'
import { App, Button, Col, Form, Input, Modal, Row, Select, Table, Tag, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { useLocalRecords, useOfflineSave } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate, localToday } from '../shell/helpers'
import { NumberField, numberFieldRule, OfflineBanner } from '../shell/ui'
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

export interface Consignment {
  id: string
  contractor: string
  item_id?: string | null
  item_name?: string | null
  qty?: number | null
  in_on?: string | null
  due_on?: string | null
  returned_on?: string | null
  responsible?: string | null
  note?: string | null
  state?: string | null
  state_label?: string | null
  overdue_days?: number | null
}

type ConsignmentFields = Partial<Omit<Consignment, 'id' | 'state' | 'state_label' | 'overdue_days'>>

const OFFLINE_NOTE =
  'وضعیتِ تاخیر را سرور تعیین می‌کند، پس آفلاین این فهرست دیده نمی‌شود. ثبتِ تازه در صف می‌ماند.'

const dayOrDash = (day: string | null | undefined) => (day ? formatDate(day) : '—')

function StateTag({ row }: { row: Consignment }) {
  if (!row.state) return <>—</>
  if (row.state === 'returned') return <Tag color="green">{row.state_label}</Tag>
  if (row.state === 'overdue')
    return <Tag color="red">{`${row.state_label ?? ''} (${toPersianDigits(row.overdue_days ?? 0)} روز)`}</Tag>
  return <Tag color="blue">{row.state_label}</Tag>
}

export function ConsignmentsTab() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const list = useQuery({
    queryKey: ['consignments', projectId],
    queryFn: () => api.consignments<Consignment[]>(projectId),
    enabled: projectId !== '',
    retry: 1,
  })
  const items = useLocalRecords<InventoryItem>(projectId, 'inventory_item')
  const save = useOfflineSave(projectId, 'consignment')
  const [form] = Form.useForm<ConsignmentFields>()
  const [open, setOpen] = useState(false)
  const saving = useBusyRun(message.error)
  const returning = useBusyRun(message.error)

  function submit(values: ConsignmentFields) {
    return saving.run(SAVE_FAILED_LABEL, async () => {
      const fields = filledFields(withItemDefaults(values, items.rows, false))
      await save(fields, (id) => api.createConsignment(projectId, { ...fields, id }))
      void list.refetch()
      setOpen(false)
      form.resetFields()
      message.success('موردِ امانی ثبت شد')
    })
  }

  function giveBack(row: Consignment) {
    return returning.run('ثبت بازگشت انجام نشد', async () => {
      // queued, the device's day goes with it; online the server sets the day
      await save({ returned_on: localToday() }, () => api.returnConsignment(projectId, row.id), row.id)
      void list.refetch()
      message.success('بازگشت ثبت شد')
    })
  }

  const columns: TableColumnsType<Consignment> = [
    { key: 'item', title: 'کالا / تجهیز', render: (_, r) => textOrDash(r.item_name) },
    { key: 'contractor', title: 'پیمانکار (مالکِ واقعی)', render: (_, r) => r.contractor },
    { key: 'qty', title: 'تعداد', render: (_, r) => qtyText(r.qty) },
    { key: 'in', title: 'ورود به کارگاه', render: (_, r) => dayOrDash(r.in_on) },
    { key: 'due', title: 'مهلت بازگشت', render: (_, r) => dayOrDash(r.due_on) },
    { key: 'returned', title: 'بازگشت واقعی', render: (_, r) => dayOrDash(r.returned_on) },
    { key: 'state', title: 'وضعیت', render: (_, r) => <StateTag row={r} /> },
    { key: 'responsible', title: 'مسئول پیگیری', render: (_, r) => textOrDash(r.responsible) },
    {
      key: 'actions',
      width: 110,
      render: (_, r) =>
        r.returned_on ? null : (
          <Button size="small" loading={returning.busy} disabled={returning.busy} onClick={() => void giveBack(r)}>
            ثبت بازگشت
          </Button>
        ),
    },
  ]

  return (
    <>
      {list.data === undefined && !list.isLoading && <OfflineBanner note={OFFLINE_NOTE} />}
      <div style={{ marginBottom: 12 }}>
        <Button
          type="primary"
          onClick={() => {
            void items.reload()
            setOpen(true)
          }}
        >
          ثبت تجهیزِ امانی
        </Button>
      </div>
      <Table<Consignment>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={list.data ?? []}
        loading={list.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
      />
      <Modal open={open} width={640} footer={null} title="تجهیزِ امانیِ پیمانکارِ جزء" onCancel={() => setOpen(false)}>
        <Form<ConsignmentFields> form={form} layout="vertical" requiredMark={false} onFinish={(v) => void submit(v)}>
          <Form.Item
            label="پیمانکارِ جزء (مالکِ واقعی)"
            name="contractor"
            rules={[{ required: true, whitespace: true, message: 'نامِ پیمانکار لازم است' }]}
          >
            <Input placeholder="شرکت داربست‌سازان البرز" />
          </Form.Item>
          <Row gutter={12}>
            <Col xs={24} sm={12}>
              <Form.Item label="قلمِ ثبت‌شده" name="item_id">
                <Select allowClear showSearch={searchByLabel} options={itemOptions(items.rows)} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="یا نامِ تجهیز" name="item_name">
                <Input placeholder="داربست" />
              </Form.Item>
            </Col>
            <Col xs={24} sm={8}>
              <Form.Item label="تعداد" name="qty" rules={[numberFieldRule]}>
                <NumberField min={0} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={8}>
              <Form.Item label="تاریخ ورود به کارگاه" name="in_on">
                <JalaliInput showHint={false} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={8}>
              <Form.Item label="مهلتِ بازگشت" name="due_on" extra="مبنای هشدارِ تاخیر">
                <JalaliInput showHint={false} />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="مسئول پیگیری" name="responsible">
            <Input placeholder="سرپرست اجرایی" />
          </Form.Item>
          <Form.Item label="یادداشت" name="note">
            <Input.TextArea rows={2} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving.busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default ConsignmentsTab
