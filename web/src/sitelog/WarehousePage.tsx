// The site store: register, movements, consignments, counts and overview, as tabs held in the page's state.
import { Card, Tabs } from 'antd'
import { useState } from 'react'
import { ConsignmentsTab } from './ConsignmentsTab'
import { MovementsTab } from './MovementsTab'
import { StockCountsTab } from './StockCountsTab'
import { WarehouseOverviewTab } from './WarehouseOverviewTab'
import { WarehouseRegisterTab } from './WarehouseRegisterTab'

export const WAREHOUSE_TABS = [
  { key: 'register', label: 'رجیستر اصلی', Content: WarehouseRegisterTab },
  { key: 'movements', label: 'ورود و خروج', Content: MovementsTab },
  { key: 'consignments', label: 'امانیِ پیمانکاران', Content: ConsignmentsTab },
  { key: 'counts', label: 'مغایرت‌گیری', Content: StockCountsTab },
  { key: 'overview', label: 'داشبورد', Content: WarehouseOverviewTab },
] as const

export function WarehousePage() {
  const [active, setActive] = useState<string>('register')
  return (
    <Card title="انبار کارگاه">
      <Tabs
        activeKey={active}
        onChange={setActive}
        destroyOnHidden
        items={WAREHOUSE_TABS.map(({ key, label, Content }) => ({ key, label, children: <Content /> }))}
      />
    </Card>
  )
}

export default WarehousePage
