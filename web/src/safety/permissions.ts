// The user's permission keys in the project, as the pages gate their buttons by them. Offline
// the role comes from the copy the project layout keeps on the device.
import { useQuery } from '@tanstack/react-query'
import { useEffect, useState } from 'react'
import { api, type MyRole } from '../data/api'
import { getReference } from '../data/offlineStore'

export function usePermissions(projectId: string): { has: (key: string) => boolean } {
  const role = useQuery({
    queryKey: ['myRole', projectId],
    queryFn: () => api.myRole<MyRole>(projectId),
    enabled: projectId !== '',
  })
  const [stored, setStored] = useState<{ projectId: string; role: MyRole | null } | null>(null)
  useEffect(() => {
    if (projectId === '') return
    let current = true
    getReference<MyRole>(projectId, 'my_role')
      .then((value) => current && setStored({ projectId, role: value }))
      .catch(() => current && setStored({ projectId, role: null }))
    return () => {
      current = false
    }
  }, [projectId])
  const source = role.data ?? (stored?.projectId === projectId ? stored.role : null)
  const keys = source?.permissions ?? []
  return { has: (key) => keys.includes(key) }
}
