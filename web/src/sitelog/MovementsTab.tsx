// Today's goods movements into and out of the store, recorded online or queued on the device.
import { CloudUploadOutlined } from '@ant-design/icons'
import { Button, Checkbox, Col, Form, Input, Modal, Radio, Row, Select, Space, Table, Tag, Tooltip, Typography, type TableColumnsType } from 'antd'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { useLocalRecords, useOfflineList, useOfflineSave, type DeviceRow, type OfflineRow } from '../data/offlineHooks'
import { formatDate, localToday } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { NumberField, numberFieldRule, OfflineBanner } from '../shell/ui'
import { filledFields, useRecordDialog } from './recordDialog'
import { useWarehouseCoding } from './useWarehouseCoding'
import {
  itemOptions,
  PENDING_TOOLTIP,
  qtyText,
  SAVE_FAILED_LABEL,
  searchByLabel,
  textOrDash,
  withItemDefaults,
  type InventoryItem,
  type MaterialMovement,
} from './warehouseTypes'

const OFFLINE_NOTE = 'حرکت‌های ثبت‌شده روی همین دستگاه نشان داده می‌شوند و با برگشتِ اینترنت ارسال می‌شوند.'

type MovementFields = Partial<Omit<MaterialMovement, 'id'>>

const COLUMNS: TableColumnsType<OfflineRow<MaterialMovement>> = [
  {
    key: 'item',
    title: 'کالا',
    render: (_, r) => (
      <Space size={6}>
        {textOrDash(r.item_name)}
        {r._pending && (
          <Tooltip title={PENDING_TOOLTIP}>
            <CloudUploadOutlined aria-label={PENDING_TOOLTIP} style={{ color: cssColor.warning }} />
          </Tooltip>
        )}
      </Space>
    ),
  },
  {
    key: 'direction',
    title: 'نوع',
    render: (_, r) => (r.direction === 'in' ? <Tag color="green">ورود</Tag> : <Tag color="orange">خروج</Tag>),
  },
  { key: 'qty', title: 'مقدار', render: (_, r) => qtyText(r.qty) },
  { key: 'unit', title: 'واحد', render: (_, r) => textOrDash(r.unit) },
  {
    key: 'for',
    title: 'بابتِ',
    render: (_, r) => textOrDash(r.direction === 'out' ? r.exit_kind_label : r.supplier),
  },
  {
    key: 'handed',
    title: 'تحویل به / رسید',
    render: (_, r) => textOrDash(r.direction === 'out' ? r.handed_to : r.receipt_no),
  },
  { key: 'note', title: 'توضیح', render: (_, r) => textOrDash(r.note) },
]

export function MovementsTab() {
  const projectId = useParams().projectId ?? ''
  const today = localToday()
  const { options } = useWarehouseCoding(projectId)
  const items = useLocalRecords<InventoryItem>(projectId, 'inventory_item')
  const list = useOfflineList<MaterialMovement>({
    projectId,
    entity: 'material_movement',
    queryKey: ['warehouse-movements', projectId, today],
    fetcher: () => api.listMaterials<MaterialMovement[]>(projectId, today),
    localFilter: (row: DeviceRow) => row.occurred_on === today,
  })
  const save = useOfflineSave(projectId, 'material_movement')
  const dialog = useRecordDialog<MovementFields>(list, { saved: 'حرکتِ انبار ثبت شد', failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog
  const direction = Form.useWatch('direction', form) ?? 'in'

  function submit(values: MovementFields) {
    return dialog.save(async () => {
      // only the chosen direction's fields go out
      const own = values.direction === 'out'
        ? { source: undefined, supplier: undefined, receipt_no: undefined, received_by: undefined, storekeeper_ok: undefined }
        : { exit_kind: undefined, handed_to: undefined, handed_by: undefined, receiver_ok: undefined }
      const fields = filledFields(withItemDefaults({ ...values, ...own, occurred_on: today }, items.rows, true))
      await save(fields, (id) => api.createWarehouseMovement(projectId, { ...fields, id }))
    })
  }

  return (
    <>
      {list.offline && <OfflineBanner note={OFFLINE_NOTE} />}
      <Space style={{ marginBottom: 12 }} wrap>
        <Button
          type="primary"
          onClick={() => {
            void items.reload()
            setOpen(true)
          }}
        >
          ثبت ورود / خروج
        </Button>
        <Typography.Text type="secondary">{formatDate(today)}</Typography.Text>
      </Space>
      <Table<OfflineRow<MaterialMovement>>
        rowKey="id"
        size="small"
        columns={COLUMNS}
        dataSource={list.rows}
        loading={list.loading}
        pagination={false}
        scroll={{ x: 'max-content' }}
      />

      <Modal open={open} width={680} footer={null} title="ثبت حرکتِ انبار" onCancel={() => setOpen(false)}>
        <Form<MovementFields>
          form={form}
          layout="vertical"
          requiredMark={false}
          initialValues={{ direction: 'in' }}
          onFinish={(v) => void submit(v)}
        >
          <Row gutter={12}>
            <Col xs={24} sm={12}>
              <Form.Item label="قلمِ ثبت‌شده" name="item_id" extra="اگر در رجیستر نیست، نامش را در کادرِ بعدی بنویسید">
                <Select allowClear showSearch={searchByLabel} options={itemOptions(items.rows)} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="یا نامِ کالا" name="item_name">
                <Input placeholder="سیمان تیپ ۲" />
              </Form.Item>
            </Col>
            <Col span={24}>
              <Form.Item label="نوع" name="direction" rules={[{ required: true }]}>
                <Radio.Group
                  optionType="button"
                  options={[
                    { value: 'in', label: 'ورود' },
                    { value: 'out', label: 'خروج' },
                  ]}
                />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="مقدار" name="qty" rules={[numberFieldRule, { required: true, message: 'مقدار را وارد کنید' }]}>
                <NumberField min={0} />
              </Form.Item>
            </Col>
            <Col xs={24} sm={12}>
              <Form.Item label="واحد" name="unit">
                <Input placeholder="کیسه، تن، عدد …" />
              </Form.Item>
            </Col>
            {direction === 'out' ? (
              <>
                <Col xs={24} sm={12}>
                  <Form.Item label="نوع خروج" name="exit_kind" extra="«مصرفی» برنمی‌گردد، «امانت» باید برگردد">
                    <Select allowClear options={options('exit_kind')} />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item label="تحویل به (نام و سمت)" name="handed_to">
                    <Input placeholder="اکیپ آرماتوربندی — آقای کریمی" />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item label="تحویل‌دهنده" name="handed_by">
                    <Input placeholder="سرپرست اجرایی" />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item name="receiver_ok" valuePropName="checked" label=" ">
                    <Checkbox>گیرنده تایید/امضا کرد</Checkbox>
                  </Form.Item>
                </Col>
              </>
            ) : (
              <>
                <Col xs={24} sm={12}>
                  <Form.Item label="منبع ورود" name="source">
                    <Select allowClear options={options('source')} />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item label="تامین‌کننده / آورنده" name="supplier">
                    <Input placeholder="سیمان تهران" />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item label="شماره فاکتور یا رسید" name="receipt_no">
                    <Input />
                  </Form.Item>
                </Col>
                <Col xs={24} sm={12}>
                  <Form.Item label="تحویل‌گیرندهٔ کارگاه" name="received_by">
                    <Input placeholder="نگهبان کارگاه" />
                  </Form.Item>
                </Col>
                <Col span={24}>
                  <Form.Item name="storekeeper_ok" valuePropName="checked">
                    <Checkbox>انباردار/نگهبان تایید کرد</Checkbox>
                  </Form.Item>
                </Col>
              </>
            )}
            <Col span={24}>
              <Form.Item label="توضیح / محل مصرف" name="note" extra="در گزارش روزانه چاپ می‌شود">
                <Input placeholder="سقف طبقه ۳" />
              </Form.Item>
            </Col>
          </Row>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

export default MovementsTab
