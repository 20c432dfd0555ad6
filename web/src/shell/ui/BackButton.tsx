import { ArrowRightOutlined } from '@ant-design/icons'
import { Button } from 'antd'
import { useNavigate } from 'react-router'

export interface BackButtonProps {
  fallback?: string
  label?: string
}

/** One step back; a page opened in a fresh window goes to `fallback` instead, replacing itself. */
export function BackButton({ fallback = '/', label = 'بازگشت' }: BackButtonProps) {
  const navigate = useNavigate()
  const back = () => {
    if (window.history.length > 1) void navigate(-1)
    else void navigate(fallback, { replace: true })
  }
  return (
    <Button type="text" icon={<ArrowRightOutlined />} onClick={back}>
      {label}
    </Button>
  )
}
