// Stands in for a page that is not built yet, so that its route and menu item already work.
import { Card, Typography } from 'antd'

export interface PlaceholderPageProps {
  title: string
}

export function PlaceholderPage({ title }: PlaceholderPageProps) {
  return (
    <Card title={title} style={{ maxWidth: 720, margin: '24px auto' }}>
      <Typography.Text type="secondary">این بخش هنوز ساخته نشده است.</Typography.Text>
    </Card>
  )
}

export default PlaceholderPage
