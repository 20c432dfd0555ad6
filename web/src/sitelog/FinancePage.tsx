// Petty cash: accounts, the month's transactions and summary. Reads work offline from the device;
// every write goes to the server and fails without a network.
import {
  ArrowDownOutlined,
  ArrowUpOutlined,
  BankOutlined,
  SwapOutlined,
  WalletOutlined,
} from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import {
  Alert,
  App,
  Button,
  Card,
  Col,
  Empty,
  Form,
  Input,
  Modal,
  Popconfirm,
  Progress,
  Row,
  Select,
  Space,
  Table,
  Tag,
  Tooltip,
  Typography,
  type TableColumnsType,
} from 'antd'
import { useMemo, useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api, type MyRole, type PresignAnswer } from '../data/api'
import { addJalaliMonths, currentJalaliMonth, jalaliMonthLabel, jalaliMonthRange } from '../data/jalali'
import { useLocalRecords, useReferenceCache } from '../data/offlineHooks'
import { newId } from '../data/offlineStore'
import { syncEngine } from '../data/sync'
import { recordError } from '../data/crash'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { KpiCard, NumberField, numberFieldRule } from '../shell/ui'
import {
  CASH_KINDS,
  formatToman,
  inMonth,
  summarizeCashLocally,
  toRial,
  type CashAccount,
  type CashSummary,
  type CashTransaction,
} from './money'

const FAILED = 'خطا یا نبودِ دسترسی'
const VOID_REASON = 'ابطال از پنل'

interface TxFields {
  account_id?: string
  kind?: string
  amount?: number | null
  category?: string
  party?: string
  occurred_on?: string | null
  description?: string
  receipt?: string
}

interface AccountFields {
  name?: string
  holder?: string
  opening_balance?: number | null
  bank_label?: string
}

function kindOf(code: string) {
  return CASH_KINDS.find((k) => k.code === code)
}

export function FinancePage() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [month, setMonth] = useState(currentJalaliMonth)
  const range = jalaliMonthRange(month.jy, month.jm)

  const role = useQuery({
    queryKey: ['myRole', projectId],
    queryFn: () => api.myRole<MyRole>(projectId),
    enabled: projectId !== '',
  })
  const permissions = role.data?.permissions ?? []
  const canWrite = permissions.includes('finance.write')
  const canManage = permissions.includes('finance.manage')

  const accounts = useReferenceCache<CashAccount[]>(projectId, 'cash_accounts', () =>
    api.financeAccounts<CashAccount[]>(projectId),
  )
  const txQuery = useQuery({
    queryKey: ['financeTx', projectId, range.from],
    queryFn: () => api.financeTransactions<CashTransaction[]>(projectId, range),
    enabled: projectId !== '',
    retry: 1,
  })
  const summaryQuery = useQuery({
    queryKey: ['financeSummary', projectId, range.from],
    queryFn: () => api.financeSummary<CashSummary>(projectId, range.from, range.to),
    enabled: projectId !== '',
    retry: 1,
  })
  const categories = useQuery({
    queryKey: ['financeCats', projectId],
    queryFn: () => api.financeCategories<{ categories: string[] }>(projectId),
    enabled: projectId !== '',
  })
  const device = useLocalRecords<CashTransaction>(projectId, 'cash_transaction')

  const offline = txQuery.data === undefined && !txQuery.isLoading
  const accountList = accounts.data ?? []
  const { from, to } = range
  const transactions = useMemo(
    () => txQuery.data ?? device.rows.filter((t) => inMonth(t, { from, to })),
    [txQuery.data, device.rows, from, to],
  )
  const summary: CashSummary =
    summaryQuery.data ?? summarizeCashLocally(transactions, accountList, range, device.rows)
  const tiles = summary.accounts.length > 0 ? summary.accounts : accountList

  const invalidate = () => {
    // the device's copy is what the page reads offline; a pull brings the change onto it
    syncEngine.sync(projectId).catch((failure: unknown) => recordError(failure, 'sync after save'))
    void queryClient.invalidateQueries({ queryKey: ['financeTx', projectId] })
    void queryClient.invalidateQueries({ queryKey: ['financeSummary', projectId] })
    void queryClient.invalidateQueries({ queryKey: ['cash_accounts', projectId] })
  }

  const [txOpen, setTxOpen] = useState(false)
  const [accountOpen, setAccountOpen] = useState(false)
  const [txForm] = Form.useForm<TxFields>()
  const [accountForm] = Form.useForm<AccountFields>()
  const txBusy = useBusyRun(message.error)
  const accountBusy = useBusyRun(message.error)
  const voidBusy = useBusyRun(message.error)

  function recordTx(values: TxFields) {
    return txBusy.run(FAILED, async () => {
      let receipt: string | undefined
      if (values.receipt) receipt = (await api.receiptPresign<PresignAnswer>(projectId)).key
      await api.createFinanceTx(projectId, {
        id: newId(),
        account_id: values.account_id,
        kind: values.kind,
        amount: toRial(values.amount ?? 0),
        occurred_on: values.occurred_on ?? undefined,
        description: values.description,
        category: values.category,
        party: values.party,
        receipt_media_key: receipt,
      })
      invalidate()
      setTxOpen(false)
      txForm.resetFields()
      message.success('تراکنش ثبت شد')
    })
  }

  function createAccount(values: AccountFields) {
    return accountBusy.run(FAILED, async () => {
      await api.createCashAccount(projectId, {
        id: newId(),
        name: values.name,
        holder: values.holder,
        bank_label: values.bank_label,
        opening_balance: toRial(values.opening_balance ?? 0),
      })
      invalidate()
      setAccountOpen(false)
      accountForm.resetFields()
      message.success('حساب ساخته شد')
    })
  }

  function voidTx(id: string) {
    return voidBusy.run('خطا', async () => {
      await api.voidFinanceTx(projectId, id, VOID_REASON)
      invalidate()
      message.success('تراکنش ابطال شد')
    })
  }

  const accountName = (id: string) => accountList.find((a) => a.id === id)?.name ?? '—'
  const columns: TableColumnsType<CashTransaction> = [
    { key: 'on', title: 'تاریخ', width: 110, render: (_, t) => (t.occurred_on ? formatDate(t.occurred_on) : '—') },
    {
      key: 'kind',
      title: 'نوع',
      width: 90,
      render: (_, t) => {
        const k = kindOf(t.kind)
        return k ? <Tag color={k.color}>{k.label.split(' ')[0]}</Tag> : <Tag>{t.kind}</Tag>
      },
    },
    {
      key: 'amount',
      title: 'مبلغ',
      width: 160,
      render: (_, t) => (
        <strong
          style={{
            color: t.kind === 'income' ? cssColor.success : cssColor.danger,
            whiteSpace: 'nowrap',
          }}
        >
          {(kindOf(t.kind)?.sign ?? '') + formatToman(t.amount)}
        </strong>
      ),
    },
    { key: 'category', title: 'دسته', render: (_, t) => t.category || '—' },
    { key: 'party', title: 'طرف حساب', render: (_, t) => t.party || '—' },
    { key: 'account', title: 'حساب', render: (_, t) => accountName(t.account_id) },
    {
      key: 'description',
      title: 'شرح',
      ellipsis: true,
      render: (_, t) => t.description || '—',
    },
  ]
  if (canManage) {
    columns.push({
      key: 'void',
      width: 80,
      render: (_, t) =>
        // a voided row says so and cannot be voided again
        t.voided ? (
          <Tag>ابطال‌شده</Tag>
        ) : (
          <Popconfirm
            title="ابطال تراکنش؟"
            description="ردیف حذف نمی‌شود، فقط از مانده کنار می‌رود."
            okText="ابطال"
            cancelText="انصراف"
            onConfirm={() => voidTx(t.id)}
          >
            <Button size="small" danger loading={voidBusy.busy}>
              ابطال
            </Button>
          </Popconfirm>
        ),
    })
  } else {
    columns.push({ key: 'voided', width: 80, render: (_, t) => (t.voided ? <Tag>ابطال‌شده</Tag> : null) })
  }

  const largest = summary.by_category.reduce((max, c) => Math.max(max, c.amount), 0)
  const tone = (balance: number | null | undefined) => ((balance ?? 0) < 0 ? 'danger' : 'success')

  return (
    <Card
      title="مالی و تنخواه"
      extra={
        <Space wrap>
          {canManage && <Button onClick={() => setAccountOpen(true)}>حساب جدید</Button>}
          {canWrite && accountList.length > 0 && (
            <Button type="primary" onClick={() => setTxOpen(true)}>
              ثبت تراکنش
            </Button>
          )}
        </Space>
      }
    >
      {offline && accountList.length > 0 && (
        <Alert
          type="warning"
          showIcon
          style={{ marginBottom: 12 }}
          title="آفلاین — این اعداد از دادهٔ ذخیره‌شده روی همین دستگاه محاسبه شده‌اند"
        />
      )}

      {accountList.length === 0 ? (
        accounts.loading ? null : (
          <Empty
            description={
              offline
                ? 'آفلاین و هنوز حسابی روی این دستگاه ذخیره نشده — یک‌بار با اینترنت وارد شوید'
                : 'هنوز حساب تنخواهی تعریف نشده است'
            }
          >
            {!offline && canManage && (
              <Button type="primary" onClick={() => setAccountOpen(true)}>
                ساخت حساب تنخواه
              </Button>
            )}
          </Empty>
        )
      ) : (
        <>
          <Row gutter={[12, 12]} style={{ marginBottom: 16 }}>
            {tiles.map((a) => (
              <Col key={a.id} xs={12} md={8}>
                <KpiCard
                  label={a.name + (a.holder ? ' — ' + a.holder : '')}
                  value={formatToman(a.balance)}
                  tone={tone(a.balance)}
                  icon={<WalletOutlined />}
                />
              </Col>
            ))}
            <Col xs={12} md={8}>
              <KpiCard
                label="مانده کل تنخواه"
                value={formatToman(summary.total_balance)}
                tone={tone(summary.total_balance)}
                icon={<BankOutlined />}
              />
            </Col>
          </Row>

          <Space style={{ marginBottom: 12 }}>
            <Button onClick={() => setMonth(addJalaliMonths(month.jy, month.jm, -1))}>‹ ماه قبل</Button>
            <Typography.Text strong>{jalaliMonthLabel(month.jy, month.jm)}</Typography.Text>
            <Button onClick={() => setMonth(addJalaliMonths(month.jy, month.jm, 1))}>ماه بعد ›</Button>
          </Space>

          <Row gutter={[12, 12]} style={{ marginBottom: 16 }}>
            <Col xs={24} sm={8}>
              <KpiCard label="دریافتی ماه" value={formatToman(summary.income)} tone="success" icon={<ArrowDownOutlined />} />
            </Col>
            <Col xs={24} sm={8}>
              <KpiCard label="هزینه‌شده ماه" value={formatToman(summary.spent)} tone="danger" icon={<ArrowUpOutlined />} />
            </Col>
            <Col xs={24} sm={8}>
              <KpiCard label="تعداد تراکنش" value={summary.transactions ?? 0} icon={<SwapOutlined />} />
            </Col>
          </Row>

          {summary.by_category.length > 0 && (
            <Card size="small" title="هزینه به تفکیک دسته" style={{ marginBottom: 16 }}>
              {summary.by_category.map((c) => (
                <div key={c.category} style={{ marginBottom: 8 }}>
                  <Space style={{ display: 'flex', justifyContent: 'space-between' }}>
                    <span>{c.category}</span>
                    <span>{formatToman(c.amount)}</span>
                  </Space>
                  <Progress
                    percent={largest > 0 ? Math.round((c.amount / largest) * 100) : 0}
                    showInfo={false}
                    size="small"
                  />
                </div>
              ))}
            </Card>
          )}

          <Table<CashTransaction>
            rowKey="id"
            size="small"
            columns={columns}
            dataSource={transactions}
            loading={txQuery.isLoading && transactions.length === 0}
            pagination={{ pageSize: 20, hideOnSinglePage: true }}
            scroll={{ x: 'max-content' }}
            locale={{ emptyText: 'در این ماه تراکنشی ثبت نشده' }}
          />
        </>
      )}

      <Modal open={txOpen} title="ثبت تراکنش" footer={null} destroyOnHidden onCancel={() => setTxOpen(false)}>
        <Form<TxFields>
          form={txForm}
          layout="vertical"
          requiredMark={false}
          initialValues={{ account_id: accountList[0]?.id, kind: 'expense' }}
          onFinish={(v) => void recordTx(v)}
        >
          <Form.Item label="حساب" name="account_id" rules={[{ required: true, message: 'حساب را انتخاب کنید' }]}>
            <Select options={accountList.map((a) => ({ value: a.id, label: a.name }))} />
          </Form.Item>
          <Form.Item label="نوع" name="kind" rules={[{ required: true }]}>
            <Select options={CASH_KINDS.map((k) => ({ value: k.code, label: k.label }))} />
          </Form.Item>
          <Form.Item label="مبلغ (تومان)" name="amount" rules={[numberFieldRule, { required: true, message: 'مبلغ را وارد کنید' }]}>
            <NumberField amount min={1} placeholder="۱٬۵۰۰٬۰۰۰" />
          </Form.Item>
          <Form.Item label="دسته" name="category">
            <Select
              allowClear
              showSearch
              placeholder="مصالح"
              options={(categories.data?.categories ?? []).map((c) => ({ value: c, label: c }))}
            />
          </Form.Item>
          <Form.Item label="طرف حساب" name="party">
            <Input placeholder="فروشنده / کارگر" />
          </Form.Item>
          <Form.Item label="تاریخ (شمسی)" name="occurred_on">
            <JalaliInput />
          </Form.Item>
          <Form.Item label="شرح" name="description">
            <Input.TextArea rows={2} />
          </Form.Item>
          <Form.Item
            label={
              <Tooltip title="کلید امن رسید ثبت می‌شود؛ بارگذاری تصویر در نسخهٔ موبایل تکمیل می‌شود.">رسید</Tooltip>
            }
            name="receipt"
          >
            <Select allowClear placeholder="بدون رسید" options={[{ value: 'attach', label: 'رسید پیوست شود' }]} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={txBusy.busy}>
            ثبت
          </Button>
        </Form>
      </Modal>

      <Modal
        open={accountOpen}
        title="حساب تنخواه جدید"
        footer={null}
        destroyOnHidden
        onCancel={() => setAccountOpen(false)}
      >
        <Form<AccountFields>
          form={accountForm}
          layout="vertical"
          requiredMark={false}
          onFinish={(v) => void createAccount(v)}
        >
          <Form.Item label="نام حساب" name="name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="تنخواه نقدی کارگاه" />
          </Form.Item>
          <Form.Item label="تحویل‌گیرنده" name="holder">
            <Input placeholder="نام سرپرست/تحویل‌گیرنده" />
          </Form.Item>
          <Form.Item label="مانده اولیه (تومان)" name="opening_balance" rules={[numberFieldRule]}>
            <NumberField amount min={0} />
          </Form.Item>
          <Form.Item
            label={
              <Tooltip title="برای تطبیق آیندهٔ پیام‌های بانکی — مثلاً ۴ رقم آخر کارت">
                برچسب حساب بانکی (اختیاری)
              </Tooltip>
            }
            name="bank_label"
          >
            <Input placeholder="۶۰۳۷…۱۲۳۴" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={accountBusy.busy}>
            ساخت حساب
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default FinancePage
