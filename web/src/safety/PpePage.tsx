// Protective equipment handed to workers, and its return.
import { App, AutoComplete, Button, Card, Col, Form, Input, Modal, Row, Select, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { useOfflineList, useOfflineSave, type DeviceRow, type OfflineRow } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate, localToday } from '../shell/helpers'
import { NumberField, OfflineBanner, numberFieldRule } from '../shell/ui'
import { usePermissions } from './permissions'
import { filledFields, SAVE_FAILED_LABEL, textOrDash, useSaveDialog } from './records'

export interface PpeIssue {
  id: string
  worker_name: string
  worker_code?: string | null
  team?: string | null
  item: string
  qty?: number | null
  issued_on?: string | null
  returned?: boolean
  returned_on?: string | null
  note?: string | null
}

export const PPE_ITEM_SUGGESTIONS = [
  'کلاه ایمنی',
  'کفش ایمنی',
  'جلیقه شب‌رنگ',
  'دستکش کار',
  'عینک ایمنی',
  'ماسک تنفسی',
  'هارنس و طناب نجات',
  'گوشی حفاظتی',
]

interface IssueFields {
  worker_name: string
  worker_code?: string
  team?: string
  item: string
  qty?: number | null
  issued_on?: string | null
  note?: string
}

const identityLine = (r: { worker_code?: string | null; team?: string | null }) =>
  [r.worker_code, r.team].filter((x) => x !== undefined && x !== null && x !== '').join(' · ')

export function PpePage() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const perms = usePermissions(projectId)
  const canWrite = perms.has('hse.write')
  const [filter, setFilter] = useState<'true' | 'false' | undefined>()
  const list = useOfflineList<PpeIssue>({
    projectId,
    entity: 'ppe_issue',
    queryKey: ['ppe', projectId, filter],
    fetcher: () =>
      api.listPpeIssues<PpeIssue[]>(projectId, filter === undefined ? undefined : { returned: filter === 'true' }),
    localFilter: (row: DeviceRow) => filter === undefined || (row.returned === true) === (filter === 'true'),
  })
  const save = useOfflineSave(projectId, 'ppe_issue')
  const dialog = useSaveDialog<IssueFields>(list, { saved: 'تحویل ثبت شد', failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog
  const toggling = useBusyRun(message.error)

  function submit(values: IssueFields) {
    void dialog.save(async () => {
      // a cleared quantity goes as null; the server reads an absent one as 1
      const fields = { ...filledFields(values), qty: values.qty ?? null }
      await save({ ...fields, returned: false }, (id) => api.createPpeIssue(projectId, { ...fields, id }))
    })
  }

  function toggle(row: PpeIssue) {
    const returned = !row.returned
    void toggling.run('خطا', async () => {
      await save({ returned, returned_on: returned ? localToday() : null }, () =>
        api.updatePpeIssue(projectId, row.id, { returned }),
        row.id,
      )
      void list.reload()
    })
  }

  const columns: TableColumnsType<OfflineRow<PpeIssue>> = [
    {
      key: 'worker',
      title: 'گیرنده',
      render: (_, r) => (
        <>
          <div>{r.worker_name}</div>
          {identityLine(r) && (
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {identityLine(r)}
            </Typography.Text>
          )}
        </>
      ),
    },
    { key: 'item', title: 'تجهیز', dataIndex: 'item' },
    {
      key: 'qty',
      title: 'تعداد',
      width: 70,
      render: (_, r) => (typeof r.qty === 'number' ? r.qty.toLocaleString('fa-IR') : '—'),
    },
    { key: 'issued', title: 'تاریخ تحویل', render: (_, r) => formatDate(r.issued_on) },
    {
      key: 'state',
      title: 'وضعیت',
      render: (_, r) =>
        r.returned ? (
          <Tag>{'عودت‌شده' + (r.returned_on ? ' (' + formatDate(r.returned_on) + ')' : '')}</Tag>
        ) : (
          <Tag color="green">در اختیار کارگر</Tag>
        ),
    },
    { key: 'note', title: 'توضیح', render: (_, r) => textOrDash(r.note) },
    ...(canWrite
      ? [
          {
            key: 'return',
            title: '',
            render: (_: unknown, r: PpeIssue) => (
              <Button size="small" loading={toggling.busy} onClick={() => toggle(r)}>
                {r.returned ? 'لغو عودت' : 'ثبت عودت'}
              </Button>
            ),
          },
        ]
      : []),
  ]

  return (
    <Card
      title="تجهیزات حفاظت فردی (PPE)"
      extra={
        <span style={{ display: 'inline-flex', gap: 8, flexWrap: 'wrap' }}>
          <Select
            allowClear
            placeholder="همه"
            aria-label="وضعیت تحویل"
            style={{ width: 170 }}
            value={filter}
            onChange={(v: 'true' | 'false' | undefined) => setFilter(v ?? undefined)}
            options={[
              { value: 'false', label: 'در اختیار کارگر' },
              { value: 'true', label: 'عودت‌شده' },
            ]}
          />
          {canWrite && (
            <Button type="primary" onClick={() => setOpen(true)}>
              ثبت تحویل
            </Button>
          )}
        </span>
      }
    >
      <Typography.Paragraph type="secondary">
        رسید تحویل تجهیزات به هر کارگر (پیوست ۵). تعویض اقلام فرسوده با عودتِ قلم قبلی رایگان است.
      </Typography.Paragraph>
      {list.offline && <OfflineBanner />}
      <Table<OfflineRow<PpeIssue>>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={list.rows}
        loading={list.loading}
        pagination={{ pageSize: 20, hideOnSinglePage: true }}
        scroll={{ x: 'max-content' }}
      />
      <Modal open={open} title="ثبت تحویل تجهیزات" footer={null} onCancel={() => setOpen(false)}>
        <Form<IssueFields> form={form} layout="vertical" initialValues={{ qty: 1 }} onFinish={submit}>
          <Form.Item label="نام گیرنده" name="worker_name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="نام و نام خانوادگی" />
          </Form.Item>
          <Row gutter={12}>
            <Col span={12}>
              <Form.Item label="کد پرسنلی" name="worker_code">
                <Input />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item label="اکیپ" name="team">
                <Input />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="تجهیز" name="item" rules={[{ required: true, whitespace: true, message: 'نام تجهیز را وارد کنید' }]}>
            <AutoComplete
              allowClear
              placeholder="انتخاب یا تایپ"
              aria-label="تجهیز"
              options={PPE_ITEM_SUGGESTIONS.map((s) => ({ value: s }))}
              filterOption={(typed, option) => String(option?.value ?? '').includes(typed)}
            />
          </Form.Item>
          <Row gutter={12}>
            <Col span={12}>
              <Form.Item label="تعداد" name="qty" rules={[numberFieldRule]}>
                <NumberField integer min={1} aria-label="تعداد" />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item label="تاریخ تحویل (شمسی)" name="issued_on">
                <JalaliInput />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="توضیح" name="note">
            <Input placeholder="مثلاً تعویض به‌جای قلم فرسوده" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default PpePage
