// A project's approval requests, the pane of one request and the dialogs that build a
// chain and raise a request. The server decides who may act; the page shows its refusals.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Flex, Form, Input, Modal, Select, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { ListDetail, ListTable, useWideLayout } from '../shell/ui'
import { listOf } from '../accounts/records'
import { ApprovalPane } from './ApprovalRequestPane'
import { APPROVAL_STEP_ROLES, approvalStatusOf, chainOptionLabel, type ApprovalChain, type ApprovalRequest } from './approvals'

interface ChainFields {
  name: string
  steps: string[]
}

interface RequestFields {
  title: string
  chain_id: string
}

export function ApprovalsPage() {
  const { projectId = '' } = useParams()
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const wide = useWideLayout()
  const [selected, setSelected] = useState<string | null>(null)
  const [chainOpen, setChainOpen] = useState(false)
  const [requestOpen, setRequestOpen] = useState(false)
  const [busy, setBusy] = useState(false)
  const [chainForm] = Form.useForm<ChainFields>()
  const [requestForm] = Form.useForm<RequestFields>()
  const chains = useQuery({
    queryKey: ['approval-chains', projectId],
    queryFn: () => api.listApprovalChains<ApprovalChain[]>(projectId),
    enabled: projectId !== '',
  })
  const requests = useQuery({
    queryKey: ['approvals', projectId],
    queryFn: () => api.listApprovals<ApprovalRequest[]>(projectId),
    enabled: projectId !== '',
  })
  const chainRows = listOf<ApprovalChain>(chains.data)
  const rows = listOf<ApprovalRequest>(requests.data)

  const createChain = async (fields: ChainFields) => {
    setBusy(true)
    try {
      await api.createApprovalChain(projectId, { name: fields.name, steps: fields.steps })
      await queryClient.invalidateQueries({ queryKey: ['approval-chains', projectId] })
      setChainOpen(false)
      chainForm.resetFields()
      void message.success('زنجیرهٔ تأیید ساخته شد')
    } catch (failure) {
      void message.error(errText(failure, 'زنجیره ساخته نشد (مدیریت پروژه لازم است)'))
    } finally {
      setBusy(false)
    }
  }
  const createRequest = async (fields: RequestFields) => {
    setBusy(true)
    try {
      await api.createApproval(projectId, { title: fields.title, chain_id: fields.chain_id })
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['approvals', projectId] }),
        selected ? queryClient.invalidateQueries({ queryKey: ['approval', projectId, selected] }) : null,
      ])
      setRequestOpen(false)
      requestForm.resetFields()
      void message.success('درخواست ثبت شد')
    } catch (failure) {
      void message.error(errText(failure, 'درخواست ثبت نشد'))
    } finally {
      setBusy(false)
    }
  }

  const statusTag = (code: string) => {
    const s = approvalStatusOf(code)
    return s ? <Tag color={s.color}>{s.label}</Tag> : <Tag>{code}</Tag>
  }
  const columns: TableColumnsType<ApprovalRequest> = [
    { title: 'موضوع', key: 'title', render: (_, r) => r.title },
    ...(wide ? [] : [{ title: 'زنجیره', key: 'chain', render: (_: unknown, r: ApprovalRequest) => r.chain_name || '—' }]),
    { title: 'وضعیت', key: 'status', render: (_, r) => statusTag(r.status) },
    ...(wide
      ? []
      : [
          {
            title: 'در انتظارِ',
            key: 'awaiting',
            render: (_: unknown, r: ApprovalRequest) => (r.status === 'pending' && r.awaiting_role_fa) || '—',
          },
          {
            key: 'open',
            render: (_: unknown, r: ApprovalRequest) => (
              <Button
                size="small"
                onClick={(e) => {
                  e.stopPropagation()
                  setSelected(r.id)
                }}
              >
                جزئیات
              </Button>
            ),
          },
        ]),
  ]

  const list = (
    <ListTable<ApprovalRequest>
      loading={requests.isLoading}
      columns={columns}
      dataSource={rows}
      scroll={wide ? undefined : { x: 'max-content' }}
      selected={selected}
      onSelect={setSelected}
    />
  )

  return (
    <Card
      title="گردش تأیید"
      extra={
        <Flex gap={8} wrap justify="flex-end">
          <Button onClick={() => setChainOpen(true)}>زنجیرهٔ جدید</Button>
          <Button type="primary" disabled={chainRows.length === 0} onClick={() => setRequestOpen(true)}>
            درخواست جدید
          </Button>
        </Flex>
      }
      styles={{ header: { flexWrap: 'wrap', gap: 8, paddingBlock: 8 } }}
    >
      {chainRows.length === 0 && (
        <Typography.Paragraph type="secondary">
          ابتدا یک زنجیرهٔ تأیید بسازید (مثلاً: دفتر فنی ← مدیر پروژه ← سرپرست).
        </Typography.Paragraph>
      )}
      <ListDetail
        list={list}
        ids={rows.map((r) => r.id)}
        selected={selected}
        onSelect={(id) => setSelected(id == null ? null : String(id))}
        placeholder="یک درخواست را انتخاب کنید"
        detail={
          selected ? <ApprovalPane key={selected} projectId={projectId} approvalId={selected} onClose={() => setSelected(null)} /> : null
        }
      />
      <Modal open={chainOpen} title="ساخت زنجیرهٔ تأیید" footer={null} onCancel={() => setChainOpen(false)} forceRender>
        <Form form={chainForm} layout="vertical" onFinish={(v) => void createChain(v)}>
          <Form.Item name="name" label="نام زنجیره" rules={[{ required: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="تأیید نقشه" />
          </Form.Item>
          <Form.Item
            name="steps"
            label="گام‌ها (به‌ترتیب تأیید)"
            rules={[{ required: true, type: 'array', min: 1, message: 'حداقل یک گام انتخاب کنید' }]}
          >
            <Select
              mode="multiple"
              placeholder="نقش‌ها را به‌ترتیب انتخاب کنید"
              options={APPROVAL_STEP_ROLES.map((r) => ({ value: r.code, label: r.label }))}
              optionFilterProp="label"
            />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ساخت
          </Button>
        </Form>
      </Modal>
      <Modal open={requestOpen} title="ثبت درخواست تأیید" footer={null} onCancel={() => setRequestOpen(false)} forceRender>
        <Form form={requestForm} layout="vertical" onFinish={(v) => void createRequest(v)}>
          <Form.Item name="title" label="موضوع" rules={[{ required: true, message: 'موضوع را وارد کنید' }]}>
            <Input placeholder="نقشهٔ فونداسیون بلوک B" />
          </Form.Item>
          <Form.Item name="chain_id" label="زنجیره" rules={[{ required: true, message: 'زنجیره را انتخاب کنید' }]}>
            <Select
              placeholder="زنجیرهٔ تأیید را انتخاب کنید"
              options={chainRows.map((c) => ({ value: c.id, label: chainOptionLabel(c) }))}
            />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default ApprovalsPage
