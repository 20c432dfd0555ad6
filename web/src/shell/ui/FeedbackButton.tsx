import { BugOutlined } from '@ant-design/icons'
import { Button, Tooltip, type ButtonProps } from 'antd'
import type { MouseEvent } from 'react'
import { useLocation, useNavigate } from 'react-router'

export const FEEDBACK_LABEL = 'گزارش اشکال و پیشنهاد'

export interface FeedbackButtonProps extends ButtonProps {
  labeled?: boolean
}

/** Opens the feedback page, telling it where the user came from. */
export function FeedbackButton({ labeled = false, onClick, ...props }: FeedbackButtonProps) {
  const navigate = useNavigate()
  const location = useLocation()
  const open = (event: MouseEvent<HTMLElement>) => {
    onClick?.(event)
    void navigate('/feedback', { state: { from: location.pathname } })
  }
  if (labeled) {
    return (
      <Button icon={<BugOutlined />} {...props} onClick={open}>
        {FEEDBACK_LABEL}
      </Button>
    )
  }
  return (
    <Tooltip title={FEEDBACK_LABEL}>
      <Button type="text" icon={<BugOutlined />} aria-label={FEEDBACK_LABEL} {...props} onClick={open} />
    </Tooltip>
  )
}
