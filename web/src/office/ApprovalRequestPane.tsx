// One approval request: its status, the step bar, the history and the decision buttons.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Flex, Input, Steps, Tag, Typography } from 'antd'
import { useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { DetailPane } from '../shell/ui'
import { approvalStatusOf, historyLine, stepBar, type ApprovalRequest } from './approvals'

export function ApprovalRequestPane({ request, onAct, busy }: {
  request: ApprovalRequest
  onAct?: (action: 'approve' | 'reject', comment: string | undefined) => void
  busy?: boolean
}) {
  const [comment, setComment] = useState<string | undefined>(undefined)
  const status = approvalStatusOf(request.status)
  const bar = stepBar(request)
  const actions = request.actions ?? []
  const act = (action: 'approve' | 'reject') => {
    onAct?.(action, comment)
  }
  return (
    <Flex vertical gap={12} data-testid="approval-request">
      {status && (
        <div>
          <Tag color={status.color}>{status.label}</Tag>
        </div>
      )}
      <Steps
        size="small"
        current={bar.current}
        status={bar.status}
        items={(request.steps_fa ?? []).map((title) => ({ title }))}
      />
      {actions.length > 0 && (
        <div>
          <Typography.Title level={5}>تاریخچه</Typography.Title>
          {actions.map((a, i) => (
            <div key={i} data-testid="approval-history-line">
              {historyLine(a)}
            </div>
          ))}
        </div>
      )}
      {request.status === 'pending' && (
        <Flex vertical gap={8}>
          <Input.TextArea
            rows={2}
            placeholder="توضیح (اختیاری)"
            aria-label="توضیح (اختیاری)"
            value={comment ?? ''}
            onChange={(e) => setComment(e.target.value)}
          />
          <Flex gap={8}>
            <Button type="primary" loading={busy} onClick={() => act('approve')}>
              تأیید
            </Button>
            <Button danger loading={busy} onClick={() => act('reject')}>
              رد
            </Button>
          </Flex>
        </Flex>
      )}
    </Flex>
  )
}

/** The pane of the selected request; its comment clears after each decision. */
export function ApprovalPane({ projectId, approvalId, onClose }: { projectId: string, approvalId: string, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [busy, setBusy] = useState(false)
  const [round, setRound] = useState(0)
  const request = useQuery({
    queryKey: ['approval', projectId, approvalId],
    queryFn: () => api.getApproval<ApprovalRequest>(projectId, approvalId),
  })
  const act = async (action: 'approve' | 'reject', comment: string | undefined) => {
    setBusy(true)
    try {
      const answer = await api.actApproval<{ status?: string }>(projectId, approvalId, { action, comment })
      setRound((n) => n + 1)
      void message.success(answer?.status === 'rejected' ? 'درخواست رد شد' : 'تأیید ثبت شد')
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['approvals', projectId] }),
        queryClient.invalidateQueries({ queryKey: ['approval', projectId, approvalId] }),
      ])
    } catch (failure) {
      void message.error(errText(failure, 'خطا در اقدام'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <DetailPane title={'درخواست — ' + (request.data?.title ?? '')} width={640} loading={request.isLoading} onClose={onClose}>
      {request.isError && <Typography.Text type="danger">درخواست پیدا نشد</Typography.Text>}
      {request.data && <ApprovalRequestPane key={round} request={request.data} onAct={(a, c) => void act(a, c)} busy={busy} />}
    </DetailPane>
  )
}
