// Keeps signed-out users on /login and users who still owe their profile on /first-run.
import { useQuery } from '@tanstack/react-query'
import { Navigate, Outlet, useLocation } from 'react-router'
import { api, type Me } from '../data/api'
import { useSession } from '../data/session'
import { NotificationToaster } from '../desktop/NotificationToaster'

export const FIRST_RUN_PATH = '/first-run'

export function AuthGuard() {
  const token = useSession((s) => s.token)
  const { pathname } = useLocation()
  const me = useQuery({ queryKey: ['me'], queryFn: () => api.me<Me>(), enabled: Boolean(token) })

  if (!token) return <Navigate to="/login" replace />
  // never waits for Me: while it loads or when it failed, the page renders
  if (me.data?.needs_onboarding === true && pathname !== FIRST_RUN_PATH) {
    return <Navigate to={FIRST_RUN_PATH} replace />
  }
  return (
    <>
      <NotificationToaster />
      <Outlet />
    </>
  )
}
