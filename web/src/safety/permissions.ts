// The user's permission keys in the project, as the pages gate their buttons by them.
import { useQuery } from '@tanstack/react-query'
import { api, type MyRole } from '../data/api'

export function usePermissions(projectId: string): { has: (key: string) => boolean; loaded: boolean } {
  const role = useQuery({
    queryKey: ['myRole', projectId],
    queryFn: () => api.myRole<MyRole>(projectId),
    enabled: projectId !== '',
  })
  const keys = role.data?.permissions ?? []
  return { has: (key) => keys.includes(key), loaded: role.data !== undefined }
}
