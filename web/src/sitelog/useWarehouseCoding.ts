// The warehouse's coding lists, kept for an hour across the page's tabs.
import { useQuery } from '@tanstack/react-query'
import { useCallback } from 'react'
import { api } from '../data/api'

export interface CodeLabel {
  code: string
  label: string
}

export type WarehouseCoding = Record<string, CodeLabel[]>

const HOUR = 60 * 60 * 1000

export function useWarehouseCoding(projectId: string) {
  const query = useQuery({
    queryKey: ['warehouse-coding', projectId],
    queryFn: () => api.warehouseCoding<WarehouseCoding>(projectId),
    enabled: projectId !== '',
    staleTime: HOUR,
  })
  const coding: WarehouseCoding = query.data ?? {}
  const options = useCallback(
    (list: string) => (coding[list] ?? []).map((c) => ({ value: c.code, label: c.label })),
    [coding],
  )
  return { coding, options, loading: query.isLoading }
}
