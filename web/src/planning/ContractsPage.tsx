// Subcontractors, their contracts and the contracts' payment statements with their approval flow.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import {
  App,
  Button,
  Descriptions,
  Form,
  Input,
  Modal,
  Popconfirm,
  Progress,
  Select,
  Space,
  Table,
  Tabs,
  Tag,
  Tooltip,
  Typography,
  type TableColumnsType,
} from 'antd'
import { useState } from 'react'
import { useParams, useSearchParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDate } from '../shell/helpers'
import { JalaliInput } from '../shell/JalaliInput'
import { cssColor } from '../shell/tokens'
import { DetailPane, ListDetail, ListTable, NumberField, numberFieldRule, useWideLayout } from '../shell/ui'
import {
  CONTRACT_KINDS,
  CONTRACT_STATUS,
  dialogBody,
  formatMoney,
  STATEMENT_STATUS,
  statusTag,
  suggestedNo,
  type Contract,
  type Contractor,
  type PaymentStatement,
} from './contracts'

const DRAFT_NOTE = 'قرارداد پیش‌نویس صورت‌وضعیت نمی‌پذیرد — اول «جاری»اش کنید.'
const day = (iso: string | null | undefined) => (iso ? formatDate(iso) : '—')

function usePermissions(projectId: string) {
  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId), enabled: projectId !== '' })
  const keys = Array.isArray(myRole.data?.permissions) ? myRole.data.permissions : []
  return { write: keys.includes('contractor.write'), approve: keys.includes('contract.approve') }
}

function StatusTag({ table, code }: { table: Readonly<Record<string, { label: string, color: string }>>, code?: string }) {
  const t = statusTag(table, code)
  return <Tag color={t.color}>{t.label}</Tag>
}

// ---- contractors ----

function ContractorDialog({ projectId, editing, onClose }: { projectId: string, editing: Contractor | null, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm()
  const save = useMutation({
    mutationFn: (body: Record<string, unknown>) =>
      editing ? api.updateContractor(projectId, editing.id, body) : api.createContractor(projectId, body),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: ['contractors', projectId] })
      message.success('ذخیره شد')
      onClose()
    },
    onError: (e) => message.error(errText(e, 'ذخیره نشد')),
  })
  return (
    <Modal
      open
      title={editing ? 'ویرایش پیمانکار' : 'پیمانکار جدید'}
      okText="ذخیره"
      cancelText="انصراف"
      confirmLoading={save.isPending}
      onOk={() => form.submit()}
      onCancel={onClose}
      destroyOnHidden
    >
      <Form
        form={form}
        layout="vertical"
        initialValues={editing ?? undefined}
        onFinish={(v) => save.mutate(dialogBody(v, []))}
      >
        <Form.Item label="نام" name="name" rules={[{ required: true, whitespace: true, message: 'نام لازم است' }]}>
          <Input placeholder="مثلاً: شرکت ساختمانی آرمان‌سازه" />
        </Form.Item>
        <Form.Item label="تخصص" name="trade">
          <Input placeholder="مثلاً: اسکلت بتنی، نما، تأسیسات" />
        </Form.Item>
        <Form.Item label="تلفن" name="phone">
          <Input />
        </Form.Item>
        <Form.Item label="شناسهٔ ملی / کد اقتصادی" name="national_id">
          <Input />
        </Form.Item>
        <Form.Item label="یادداشت" name="note">
          <Input.TextArea rows={2} />
        </Form.Item>
      </Form>
    </Modal>
  )
}

function ContractorsTab({ projectId, write }: { projectId: string, write: boolean }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const contractors = useQuery({ queryKey: ['contractors', projectId], queryFn: () => api.contractors<Contractor[]>(projectId) })
  const [dialog, setDialog] = useState<{ editing: Contractor | null } | null>(null)
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['contractors', projectId] })
  const toggle = useMutation({
    mutationFn: (c: Contractor) => api.updateContractor(projectId, c.id, { active: !c.active }),
    onSuccess: () => void refresh(),
    // The row stays as it was; say why.
    onError: (e) => message.error(errText(e, 'انجام نشد')),
  })
  const remove = async (c: Contractor) => {
    try {
      await api.deleteContractor(projectId, c.id)
      void refresh()
      message.success('حذف شد')
    } catch (e) {
      message.error(errText(e, 'حذف نشد'))
    }
  }
  const columns: TableColumnsType<Contractor> = [
    {
      title: 'نام',
      render: (_, c) => (
        <span>
          <span style={{ opacity: c.active ? 1 : 0.5 }}>{c.name}</span>
          {c.active ? null : <Tag style={{ marginInlineStart: 6 }}>غیرفعال</Tag>}
        </span>
      ),
    },
    { title: 'تخصص', render: (_, c) => c.trade || '—' },
    { title: 'تلفن', render: (_, c) => (c.phone ? toPersianDigits(c.phone) : '—') },
    { title: 'قرارداد', render: (_, c) => toPersianDigits(c.contract_count ?? 0) },
  ]
  if (write)
    columns.push({
      key: 'actions',
      render: (_, c) => (
        <Space size={0} wrap>
          <Button type="link" size="small" onClick={() => setDialog({ editing: c })}>
            ویرایش
          </Button>
          <Button type="link" size="small" onClick={() => toggle.mutate(c)}>
            {c.active ? 'غیرفعال' : 'فعال'}
          </Button>
          <Popconfirm title="حذف شود؟" okText="حذف" cancelText="انصراف" okButtonProps={{ danger: true }} onConfirm={() => remove(c)}>
            <Button type="link" size="small" danger>
              حذف
            </Button>
          </Popconfirm>
        </Space>
      ),
    })
  return (
    <>
      {write ? (
        <Button type="primary" style={{ marginBottom: 12 }} onClick={() => setDialog({ editing: null })}>
          پیمانکار جدید
        </Button>
      ) : null}
      <Table<Contractor>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={contractors.data ?? []}
        loading={contractors.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
        locale={{ emptyText: 'پیمانکاری ثبت نشده' }}
      />
      {dialog ? <ContractorDialog projectId={projectId} editing={dialog.editing} onClose={() => setDialog(null)} /> : null}
    </>
  )
}

// ---- contracts ----

function ContractDialog({
  projectId,
  editing,
  contractors,
  onClose,
}: {
  projectId: string
  editing: Contract | null
  contractors: Contractor[]
  onClose: () => void
}) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm()
  const save = useMutation({
    mutationFn: (body: Record<string, unknown>) =>
      editing ? api.updateContract(projectId, editing.id, body) : api.createContract(projectId, body),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: ['contracts', projectId] })
      if (editing) {
        void queryClient.invalidateQueries({ queryKey: ['contract', projectId, editing.id] })
        void queryClient.invalidateQueries({ queryKey: ['statements', projectId, editing.id] })
      }
      message.success('ذخیره شد')
      onClose()
    },
    onError: (e) => message.error(errText(e, 'ذخیره نشد')),
  })
  const initial = editing
    ? { ...editing, status: editing.status ?? 'draft' }
    : { kind: 'lump_sum', amount: 0, retention_pct: 10, advance_amount: 0, advance_recovery_pct: 0 }
  const choices = contractors
    .filter((c) => c.active)
    .map((c) => ({ value: c.id, label: c.trade ? c.name + ' — ' + c.trade : c.name }))
  return (
    <Modal
      open
      width={640}
      title={editing ? 'ویرایش قرارداد' : 'قرارداد جدید'}
      okText="ذخیره"
      cancelText="انصراف"
      confirmLoading={save.isPending}
      onOk={() => form.submit()}
      onCancel={onClose}
      destroyOnHidden
    >
      <Form
        form={form}
        layout="vertical"
        initialValues={initial}
        onFinish={(v: Record<string, unknown>) => {
          const body = dialogBody(v, ['start_date', 'end_date'])
          if (editing) delete body.contractor_id
          save.mutate(body)
        }}
      >
        {editing ? null : (
          <Form.Item label="پیمانکار" name="contractor_id" rules={[{ required: true, message: 'پیمانکار را انتخاب کنید' }]}>
            <Select options={choices} aria-label="پیمانکار" />
          </Form.Item>
        )}
        <Form.Item label="عنوان" name="title" rules={[{ required: true, whitespace: true, message: 'عنوان لازم است' }]}>
          <Input placeholder="مثلاً: اجرای اسکلت بتنی" />
        </Form.Item>
        <Space wrap style={{ width: '100%' }} styles={{ item: { minWidth: 180, flex: 1 } }}>
          <Form.Item label="شمارهٔ قرارداد" name="number">
            <Input />
          </Form.Item>
          <Form.Item label="نوع" name="kind">
            <Select options={[...CONTRACT_KINDS]} aria-label="نوع" />
          </Form.Item>
          {editing ? (
            <Form.Item label="وضعیت" name="status">
              <Select
                aria-label="وضعیت"
                options={Object.entries(CONTRACT_STATUS).map(([value, s]) => ({ value, label: s.label }))}
              />
            </Form.Item>
          ) : null}
        </Space>
        <Form.Item label="مبلغ قرارداد (ریال)" name="amount" rules={[numberFieldRule]}>
          <NumberField amount integer min={0} aria-label="مبلغ قرارداد" />
        </Form.Item>
        <Space wrap style={{ width: '100%' }} styles={{ item: { minWidth: 180, flex: 1 } }}>
          <Form.Item label="شروع" name="start_date">
            <JalaliInput showHint={false} />
          </Form.Item>
          <Form.Item label="پایان" name="end_date">
            <JalaliInput showHint={false} />
          </Form.Item>
        </Space>
        <Space wrap style={{ width: '100%' }} styles={{ item: { minWidth: 180, flex: 1 } }}>
          <Form.Item
            label="حسن انجام کار (٪)"
            name="retention_pct"
            rules={[numberFieldRule, { type: 'number', min: 0, max: 100, message: 'عددی از ۰ تا ۱۰۰ وارد کنید' }]}
          >
            <NumberField min={0} aria-label="حسن انجام کار" />
          </Form.Item>
          <Form.Item
            label="بازیافت پیش‌پرداخت (٪)"
            name="advance_recovery_pct"
            rules={[numberFieldRule, { type: 'number', min: 0, max: 100, message: 'عددی از ۰ تا ۱۰۰ وارد کنید' }]}
          >
            <NumberField min={0} aria-label="بازیافت پیش‌پرداخت" />
          </Form.Item>
        </Space>
        <Form.Item label="پیش‌پرداخت (ریال)" name="advance_amount" rules={[numberFieldRule]}>
          <NumberField amount integer min={0} aria-label="پیش‌پرداخت" />
        </Form.Item>
        <Form.Item label="موضوع / شرح کار" name="subject">
          <Input.TextArea rows={2} />
        </Form.Item>
      </Form>
    </Modal>
  )
}

function StatementDialog({
  projectId,
  contractId,
  suggested,
  onDone,
  onClose,
}: {
  projectId: string
  contractId: string
  suggested: number
  onDone: () => void
  onClose: () => void
}) {
  const { message } = App.useApp()
  const [form] = Form.useForm()
  const save = useMutation({
    mutationFn: (body: Record<string, unknown>) => api.createStatement(projectId, contractId, body),
    onSuccess: () => {
      onDone()
      message.success('ثبت شد')
      onClose()
    },
    onError: (e) => message.error(errText(e, 'ثبت نشد')),
  })
  return (
    <Modal
      open
      title="صورت‌وضعیت جدید"
      okText="ثبت"
      cancelText="انصراف"
      confirmLoading={save.isPending}
      onOk={() => form.submit()}
      onCancel={onClose}
      destroyOnHidden
    >
      <Form
        form={form}
        layout="vertical"
        initialValues={{ no: suggested, cumulative_amount: 0, other_deductions: 0 }}
        onFinish={(v) => save.mutate(dialogBody(v, ['period_to']))}
      >
        <Form.Item label="شماره" name="no" rules={[numberFieldRule, { type: 'number', min: 1, message: 'دست‌کم ۱' }]}>
          <NumberField integer min={1} aria-label="شماره" />
        </Form.Item>
        <Form.Item label="کارکرد تا تاریخ" name="period_to">
          <JalaliInput showHint={false} />
        </Form.Item>
        <Form.Item
          label="کارکردِ تجمعی از ابتدای قرارداد (ریال)"
          name="cumulative_amount"
          rules={[{ required: true, message: 'مبلغ لازم است' }, numberFieldRule]}
        >
          <NumberField amount integer min={0} aria-label="کارکرد تجمعی" />
        </Form.Item>
        <Form.Item label="کسورِ دیگر (ریال)" name="other_deductions" rules={[numberFieldRule]}>
          <NumberField amount integer min={0} aria-label="کسور دیگر" />
        </Form.Item>
        <Form.Item label="بابت" name="deduction_note">
          <Input placeholder="مثلاً: جریمهٔ تأخیر" />
        </Form.Item>
        <Form.Item label="توضیح" name="note">
          <Input.TextArea rows={2} />
        </Form.Item>
      </Form>
    </Modal>
  )
}

function StatementFigures({ s }: { s: PaymentStatement }) {
  return (
    // Held in view while the table beside it scrolls sideways on a phone.
    <div style={{ position: 'sticky', insetInlineStart: 0, maxWidth: 'calc(100vw - 96px)' }}>
      <Descriptions size="small" column={{ xs: 1, sm: 2 }} bordered>
        <Descriptions.Item label="کارکردِ تجمعی">{formatMoney(s.gross_cumulative)}</Descriptions.Item>
        <Descriptions.Item label="کارکردِ این دوره">{formatMoney(s.this_gross)}</Descriptions.Item>
        <Descriptions.Item label="حسن انجام کار">{formatMoney(s.retention_cumulative)}</Descriptions.Item>
        <Descriptions.Item label="بازیافت پیش‌پرداخت">{formatMoney(s.advance_recovered_cumulative)}</Descriptions.Item>
        <Descriptions.Item label="کسورِ دیگر">
          {formatMoney(s.other_deductions_cumulative)}
          {s.deduction_note ? ' — ' + s.deduction_note : ''}
        </Descriptions.Item>
        <Descriptions.Item label="خالصِ تجمعی">{formatMoney(s.net_cumulative)}</Descriptions.Item>
        <Descriptions.Item label="پرداختیِ قبلی">{formatMoney(s.previous_net_cumulative)}</Descriptions.Item>
        <Descriptions.Item label="پرداختیِ این صورت‌وضعیت">
          <strong>{formatMoney(s.this_payable)}</strong>
        </Descriptions.Item>
        {s.decision_note ? (
          <Descriptions.Item label="یادداشت تصمیم" span="filled">
            {s.decision_note}
          </Descriptions.Item>
        ) : null}
      </Descriptions>
    </div>
  )
}

function ContractPane({
  projectId,
  contractId,
  write,
  approve,
  onClose,
}: {
  projectId: string
  contractId: string
  write: boolean
  approve: boolean
  onClose: () => void
}) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const wide = useWideLayout()
  const contract = useQuery({
    queryKey: ['contract', projectId, contractId],
    queryFn: () => api.contract<Contract>(projectId, contractId),
  })
  const statements = useQuery({
    queryKey: ['statements', projectId, contractId],
    queryFn: () => api.statements<PaymentStatement[]>(projectId, contractId),
  })
  const contractors = useQuery({
    queryKey: ['contractors', projectId],
    queryFn: () => api.contractors<Contractor[]>(projectId),
    enabled: write,
  })
  const [editing, setEditing] = useState(false)
  const [adding, setAdding] = useState(false)
  const [note, setNote] = useState('')
  const [busy, setBusy] = useState<string | null>(null)
  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: ['statements', projectId, contractId] })
    void queryClient.invalidateQueries({ queryKey: ['contract', projectId, contractId] })
    void queryClient.invalidateQueries({ queryKey: ['contracts', projectId] })
  }
  const act = async (key: string, run: () => Promise<unknown>, done: string, after?: () => void) => {
    setBusy(key)
    try {
      await run()
      refresh()
      after?.()
      message.success(done)
    } catch (e) {
      message.error(errText(e, 'انجام نشد'))
    } finally {
      setBusy(null)
    }
  }
  const c = contract.data
  const list = statements.data ?? []
  const anySubmitted = list.some((s) => s.status === 'submitted')
  const columns: TableColumnsType<PaymentStatement> = [
    { title: '#', render: (_, s) => toPersianDigits(s.no) },
    { title: 'تا تاریخ', render: (_, s) => day(s.period_to) },
    { title: 'کارکردِ تجمعی', render: (_, s) => formatMoney(s.gross_cumulative) },
    {
      title: 'پرداختی',
      render: (_, s) => (
        <strong style={(s.this_payable ?? 0) < 0 ? { color: cssColor.danger } : undefined}>{formatMoney(s.this_payable)}</strong>
      ),
    },
    { title: 'وضعیت', render: (_, s) => <StatusTag table={STATEMENT_STATUS} code={s.status} /> },
    {
      key: 'actions',
      render: (_, s) => (
        <Space size={4} wrap>
          {write && s.status === 'draft' ? (
            <Button
              size="small"
              loading={busy === 'submit' + s.id}
              onClick={() => void act('submit' + s.id, () => api.submitStatement(projectId, contractId, s.id), 'برای تأیید فرستاده شد')}
            >
              ارسال برای تأیید
            </Button>
          ) : null}
          {approve && s.status === 'submitted' ? (
            <>
              <Button
                size="small"
                type="primary"
                loading={busy === 'approve' + s.id}
                onClick={() =>
                  void act('approve' + s.id, () => api.decideStatement(projectId, contractId, s.id, { action: 'approve', note }), 'ثبت شد', () =>
                    setNote(''),
                  )
                }
              >
                تأیید
              </Button>
              <Button
                size="small"
                danger
                loading={busy === 'reject' + s.id}
                onClick={() =>
                  void act('reject' + s.id, () => api.decideStatement(projectId, contractId, s.id, { action: 'reject', note }), 'ثبت شد', () =>
                    setNote(''),
                  )
                }
              >
                رد
              </Button>
            </>
          ) : null}
          {write && s.status !== 'approved' ? (
            <Popconfirm
              title="حذف شود؟"
              okText="حذف"
              cancelText="انصراف"
              okButtonProps={{ danger: true }}
              onConfirm={() => act('delete' + s.id, () => api.deleteStatement(projectId, contractId, s.id), 'حذف شد')}
            >
              <Button size="small" danger type="text" loading={busy === 'delete' + s.id}>
                حذف
              </Button>
            </Popconfirm>
          ) : null}
        </Space>
      ),
    },
  ]
  const title = c ? c.title + ' — ' + (c.contractor_name ?? '') : 'قرارداد'
  return (
    <DetailPane title={title} width={920} onClose={onClose} loading={contract.isLoading}>
      {c ? (
        <>
          <Descriptions size="small" bordered column={wide ? 2 : { xs: 1, sm: 2, md: 3 }} style={{ marginBottom: 12 }}>
            <Descriptions.Item label="مبلغ">{formatMoney(c.amount)}</Descriptions.Item>
            <Descriptions.Item label="کارکردِ تأییدشده">{formatMoney(c.certified_amount)}</Descriptions.Item>
            <Descriptions.Item label="پیشرفت">{toPersianDigits(c.progress_pct ?? 0) + '٪'}</Descriptions.Item>
            <Descriptions.Item label="حسن انجام کار">{toPersianDigits(c.retention_pct ?? 0) + '٪'}</Descriptions.Item>
            <Descriptions.Item label="پیش‌پرداخت">{formatMoney(c.advance_amount)}</Descriptions.Item>
            <Descriptions.Item label="وضعیت">
              <StatusTag table={CONTRACT_STATUS} code={c.status} />
            </Descriptions.Item>
            <Descriptions.Item label="بازه" span="filled">
              {day(c.start_date) + ' تا ' + day(c.end_date)}
            </Descriptions.Item>
          </Descriptions>
          {write ? (
            <Space wrap style={{ marginBottom: 12 }}>
              <Button size="small" onClick={() => setEditing(true)}>
                ویرایش قرارداد
              </Button>
              {c.status === 'draft' ? (
                <Typography.Text type="secondary">{DRAFT_NOTE}</Typography.Text>
              ) : (
                <Button type="primary" onClick={() => setAdding(true)}>
                  صورت‌وضعیت جدید
                </Button>
              )}
            </Space>
          ) : null}
        </>
      ) : null}
      <Table<PaymentStatement>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={list}
        loading={statements.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
        expandable={{ expandedRowRender: (s) => <StatementFigures s={s} /> }}
        locale={{ emptyText: 'صورت‌وضعیتی ثبت نشده' }}
      />
      {approve && anySubmitted ? (
        <Input.TextArea
          rows={2}
          style={{ marginTop: 12 }}
          value={note}
          onChange={(e) => setNote(e.target.value)}
          placeholder="دلیل تأیید یا رد (برای رد کردن لازم است)"
        />
      ) : null}
      {editing && c ? (
        <ContractDialog projectId={projectId} editing={c} contractors={contractors.data ?? []} onClose={() => setEditing(false)} />
      ) : null}
      {adding ? (
        <StatementDialog
          projectId={projectId}
          contractId={contractId}
          suggested={suggestedNo(list)}
          onDone={refresh}
          onClose={() => setAdding(false)}
        />
      ) : null}
    </DetailPane>
  )
}

function ContractsTab({ projectId, write, approve }: { projectId: string, write: boolean, approve: boolean }) {
  const [params, setParams] = useSearchParams()
  const selected = params.get('contract')
  const wide = useWideLayout()
  const contracts = useQuery({ queryKey: ['contracts', projectId], queryFn: () => api.contracts<Contract[]>(projectId) })
  // Only for the new-contract button and its dialog, which need contractor.write.
  const contractors = useQuery({
    queryKey: ['contractors', projectId],
    queryFn: () => api.contractors<Contractor[]>(projectId),
    enabled: write,
  })
  const [creating, setCreating] = useState(false)
  const rows = contracts.data ?? []
  const select = (id: string | number | null) => setParams(id == null ? {} : { contract: String(id) })
  const noContractor = (contractors.data ?? []).length === 0
  const columns: TableColumnsType<Contract> = [
    {
      title: 'عنوان',
      render: (_, c) => (
        <div>
          <div>{c.title}</div>
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            {(c.contractor_name ?? '') + (c.number ? ' · ' + toPersianDigits(c.number) : '')}
          </Typography.Text>
        </div>
      ),
    },
    ...(wide ? [] : [{ title: 'مبلغ (ریال)', render: (_: unknown, c: Contract) => formatMoney(c.amount) }]),
    {
      title: 'پیشرفت',
      render: (_, c) => (
        <div style={{ minWidth: 120 }}>
          <Progress
            size="small"
            percent={Math.min(100, c.progress_pct ?? 0)}
            format={() => toPersianDigits(c.progress_pct ?? 0) + '٪'}
          />
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            {'تأییدشده: ' + formatMoney(c.certified_amount)}
          </Typography.Text>
        </div>
      ),
    },
    ...(wide
      ? []
      : [
          {
            title: 'صورت‌وضعیت',
            render: (_: unknown, c: Contract) => (
              <span>
                {toPersianDigits(c.statement_count ?? 0)}
                {(c.pending_statements ?? 0) > 0 ? (
                  <Tag color="orange" style={{ marginInlineStart: 6 }}>
                    {toPersianDigits(c.pending_statements ?? 0) + ' در انتظار'}
                  </Tag>
                ) : null}
              </span>
            ),
          },
        ]),
    { title: 'وضعیت', render: (_, c) => <StatusTag table={CONTRACT_STATUS} code={c.status} /> },
  ]
  const list = (
    <>
      {write ? (
        <Tooltip title={noContractor ? 'اول یک پیمانکار ثبت کنید' : undefined}>
          <Button type="primary" style={{ marginBottom: 12 }} disabled={noContractor} onClick={() => setCreating(true)}>
            قرارداد جدید
          </Button>
        </Tooltip>
      ) : null}
      <ListTable<Contract>
        columns={columns}
        dataSource={rows}
        loading={contracts.isLoading}
        scroll={{ x: 'max-content' }}
        locale={{ emptyText: 'قراردادی ثبت نشده' }}
        selected={selected}
        onSelect={select}
      />
      {creating ? (
        <ContractDialog projectId={projectId} editing={null} contractors={contractors.data ?? []} onClose={() => setCreating(false)} />
      ) : null}
    </>
  )
  return (
    <ListDetail
      list={list}
      ids={rows.map((c) => c.id)}
      selected={selected}
      onSelect={select}
      placeholder="یک قرارداد را انتخاب کنید"
      detail={
        selected ? (
          <ContractPane
            key={selected}
            projectId={projectId}
            contractId={selected}
            write={write}
            approve={approve}
            onClose={() => select(null)}
          />
        ) : undefined
      }
    />
  )
}

export function ContractsPage() {
  const { projectId = '' } = useParams()
  const { write, approve } = usePermissions(projectId)
  return (
    <div>
      <Typography.Title level={4}>پیمانکاران و قراردادها</Typography.Title>
      <Tabs
        defaultActiveKey="contracts"
        destroyOnHidden
        items={[
          { key: 'contracts', label: 'قراردادها', children: <ContractsTab projectId={projectId} write={write} approve={approve} /> },
          { key: 'contractors', label: 'پیمانکاران', children: <ContractorsTab projectId={projectId} write={write} /> },
        ]}
      />
    </div>
  )
}

export default ContractsPage
