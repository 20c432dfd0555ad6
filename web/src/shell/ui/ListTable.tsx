// The list pane of a ListDetail as a table: rows keyed by their id, the selected one marked
// for the keyboard moves, a click on a row selects it.
import { Table, type TableProps } from 'antd'
import { listRowProps, type RowId } from './ListDetail'

export interface ListTableProps<T extends { id: RowId }> extends Omit<TableProps<T>, 'rowKey' | 'onRow' | 'pagination'> {
  selected: RowId | null | undefined
  onSelect: (id: T['id']) => void
}

export function ListTable<T extends { id: RowId }>({
  selected,
  onSelect,
  size = 'small',
  ...table
}: ListTableProps<T>) {
  return (
    <Table<T>
      rowKey="id"
      size={size}
      pagination={false}
      {...table}
      onRow={(r) => ({ ...listRowProps(r.id, selected), onClick: () => onSelect(r.id), style: { cursor: 'pointer' } })}
    />
  )
}
