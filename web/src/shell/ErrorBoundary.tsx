// The error screen: a render failure anywhere below replaces the whole window until a reload.
import { BugOutlined } from '@ant-design/icons'
import { Button, Flex, Result, Typography } from 'antd'
import { Component, type ErrorInfo, type ReactNode } from 'react'
import { errorLogText, recordError } from '../data/crash'
import { copyText } from './helpers'

export interface ErrorBoundaryProps {
  children?: ReactNode
}

interface ErrorBoundaryState {
  hasError: boolean
  copied: boolean | null
}

/** A plain link: the error screen sits outside the router, and a fresh load leaves the broken state. */
export function feedbackHref(pathname: string): string {
  return '/feedback?from=' + encodeURIComponent(pathname)
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, copied: null }

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { hasError: true, copied: null }
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    recordError(error, 'render')
    console.error('UI error:', error)
  }

  private copyDetails = async () => {
    const copied = await copyText(errorLogText())
    this.setState({ copied })
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children
    const { copied } = this.state
    return (
      <div>
        <Result
          status="error"
          style={{ marginTop: 64 }}
          title="خطایی رخ داد"
          subTitle="بخشی از برنامه با مشکل مواجه شد. لطفاً صفحه را بازخوانی کنید."
        />
        <Flex vertical align="center" gap={12}>
          <Flex wrap gap={8} justify="center">
            <Button type="primary" onClick={() => window.location.reload()}>
              بازخوانی
            </Button>
            <Button icon={<BugOutlined />} href={feedbackHref(window.location.pathname)}>
              گزارش به سازنده
            </Button>
            <Button onClick={() => void this.copyDetails()}>کپیِ جزئیات</Button>
          </Flex>
          {copied === true && <Typography.Text type="success">جزئیات کپی شد</Typography.Text>}
          {copied === false && (
            <Typography.Text type="danger">کپی انجام نشد — از «گزارش به سازنده» بروید</Typography.Text>
          )}
        </Flex>
      </div>
    )
  }
}

export default ErrorBoundary
