// The frame of every project page: header, permission-filtered menu, and the offline notice above
// pages that need the server.
import { AppstoreOutlined, LogoutOutlined, MenuOutlined, PrinterOutlined } from '@ant-design/icons'
import { Button, Drawer, Flex, Menu, Spin, Tooltip, type MenuProps } from 'antd'
import { useEffect, useMemo, useState } from 'react'
import { Link, Outlet, useLocation, useNavigate, useParams } from 'react-router'
import { api, type MyRole, type Project } from '../data/api'
import { useOnline, useReferenceCache, useSyncStatus, useWatchProject } from '../data/offlineHooks'
import { SyncStatusTag } from '../data/SyncStatusTag'
import { CommandPalette } from './CommandPalette'
import { LogoutButton } from './LogoutButton'
import {
  GROUP_ICONS,
  activeMenuKey,
  isOfflineCapable,
  itemRoute,
  pageTitle,
  projectSubPath,
  visibleGroups,
  type NavGroup,
} from './menu'
import { NotificationBell } from './NotificationsBell'
import { IosInstallHint } from './pwa'
import { ThemeToggle } from './theme'
import { cssColor } from './tokens'
import { BrandBadge, FeedbackButton, NeedsInternetBanner } from './ui'

export const NARROW_QUERY = '(max-width: 991px)'
const NARROW_BELOW = 992
const NO_PERMISSIONS: readonly string[] = []

function readNarrow(): boolean {
  if (typeof window === 'undefined') return false
  try {
    return window.matchMedia(NARROW_QUERY).matches
  } catch {
    return window.innerWidth < NARROW_BELOW
  }
}

/** Narrow screens get a drawer, wide ones the rail. */
export function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => typeof window !== 'undefined' && window.innerWidth < NARROW_BELOW)
  useEffect(() => {
    const update = () => setNarrow(readNarrow())
    let media: MediaQueryList | null = null
    try {
      media = window.matchMedia(NARROW_QUERY)
      media.addEventListener('change', update)
    } catch {
      media = null
    }
    window.addEventListener('resize', update)
    return () => {
      media?.removeEventListener('change', update)
      window.removeEventListener('resize', update)
    }
  }, [])
  return narrow
}

// Menu keys get a prefix: the dashboard's path is empty.
const menuKey = (path: string) => 'm:' + path

function menuItems(groups: readonly NavGroup[], projectId: string): MenuProps['items'] {
  return groups.map((group) => ({
    type: 'group' as const,
    key: 'g:' + group.key,
    label: group.label,
    children: group.items.map((item) => ({
      key: menuKey(item.path),
      label: <Link to={itemRoute(projectId, item.path)}>{item.label}</Link>,
    })),
  }))
}

export interface NavRailProps {
  groups: readonly NavGroup[]
  projectId: string
  active: string
  onNavigate: (to: string) => void
}

export function NavRail({ groups, projectId, active, onNavigate }: NavRailProps) {
  const current = groups.find((g) => g.items.some((i) => i.path === active)) ?? groups[0]
  const currentKey = current?.key
  const [openKey, setOpenKey] = useState(currentKey)
  // navigating into another group's page brings the panel along
  useEffect(() => setOpenKey(currentKey), [currentKey])

  const shown = groups.find((g) => g.key === openKey) ?? groups[0]
  if (!shown) return null

  return (
    <Flex style={{ height: '100%' }}>
      <nav
        aria-label="ناوبریِ پروژه"
        style={{
          width: 80,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 4,
          paddingTop: 12,
          borderInlineEnd: `1px solid ${cssColor.line}`,
        }}
      >
        {groups.map((group) => {
          const Icon = GROUP_ICONS[group.key]
          const isOpen = group.key === shown.key
          const showDot = group.key === currentKey && shown.key !== currentKey
          return (
            <Tooltip key={group.key} title={group.label} placement="left" mouseEnterDelay={0.4}>
              <button
                type="button"
                className={isOpen ? 'qel-rail-btn is-open' : 'qel-rail-btn'}
                aria-pressed={isOpen}
                data-group={group.key}
                onClick={() => {
                  const only = group.items.length === 1 ? group.items[0] : undefined
                  if (only) onNavigate(itemRoute(projectId, only.path))
                  else setOpenKey(group.key)
                }}
                style={{
                  position: 'relative',
                  width: 72,
                  padding: '6px 0',
                  display: 'flex',
                  flexDirection: 'column',
                  alignItems: 'center',
                  gap: 4,
                  border: 'none',
                  background: 'transparent',
                  cursor: 'pointer',
                  fontFamily: 'inherit',
                  color: isOpen ? cssColor.brand : 'inherit',
                  fontWeight: isOpen ? 700 : 400,
                }}
              >
                <span
                  aria-hidden
                  style={{
                    width: 44,
                    height: 32,
                    borderRadius: 10,
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'center',
                    fontSize: 18,
                    background: isOpen ? 'var(--qel-gradient)' : undefined,
                    boxShadow: isOpen ? 'var(--qel-glow)' : undefined,
                    color: isOpen ? '#ffffff' : undefined,
                  }}
                >
                  {Icon ? <Icon /> : null}
                </span>
                <span style={{ fontSize: 11 }}>{group.label}</span>
                {showDot && (
                  <span
                    className="qel-rail-dot"
                    aria-hidden
                    style={{
                      position: 'absolute',
                      top: 6,
                      insetInlineEnd: 10,
                      width: 6,
                      height: 6,
                      borderRadius: '50%',
                      background: cssColor.brand,
                    }}
                  />
                )}
              </button>
            </Tooltip>
          )
        })}
      </nav>
      <div style={{ width: 212, padding: '12px 8px', overflowY: 'auto' }}>
        <div style={{ fontSize: 13, fontWeight: 700, color: cssColor.muted, padding: '0 12px 8px' }}>
          {shown.label}
        </div>
        <Menu
          mode="inline"
          style={{ background: 'transparent', borderInlineEnd: 'none' }}
          selectedKeys={[menuKey(active)]}
          items={shown.items.map((item) => ({
            key: menuKey(item.path),
            label: <Link to={itemRoute(projectId, item.path)}>{item.label}</Link>,
          }))}
        />
      </div>
    </Flex>
  )
}

export function ProjectLayout() {
  const projectId = useParams().projectId ?? ''
  const { pathname } = useLocation()
  const navigate = useNavigate()

  const role = useReferenceCache<MyRole>(projectId, 'my_role', () => api.myRole<MyRole>(projectId))
  const project = useReferenceCache<Project>(projectId, 'project', () => api.project<Project>(projectId))
  useWatchProject(projectId)

  const online = useOnline()
  const { phase } = useSyncStatus()
  const offline = !online || phase === 'offline'
  const narrow = useNarrow()
  const [drawerOpen, setDrawerOpen] = useState(false)

  const keys = Array.isArray(role.data?.permissions) ? role.data.permissions : NO_PERMISSIONS
  const groups = useMemo(() => visibleGroups(keys), [keys])
  const active = activeMenuKey(pathname, projectId)
  const subPath = projectSubPath(pathname, projectId)

  if (role.loading) return <Spin size="large" style={{ display: 'block', margin: 40 }} />

  const projectName = project.data?.name
  const roleTitle = role.data?.role_title

  return (
    <Flex vertical style={{ height: '100vh' }}>
      <Flex
        component="header"
        align="center"
        gap={8}
        style={{
          background: cssColor.card,
          borderBottom: `1px solid ${cssColor.line}`,
          padding: '8px 16px',
          flex: 'none',
        }}
      >
        {narrow && (
          <Button type="text" aria-label="منو" icon={<MenuOutlined />} onClick={() => setDrawerOpen(true)} />
        )}
        <BrandBadge />
        <Flex vertical style={{ minWidth: 0, flex: 1 }}>
          <div
            style={{
              fontWeight: 700,
              fontSize: 15,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {projectName || 'سوروانل'}
          </div>
          {roleTitle ? (
            <div
              style={{
                fontSize: 11,
                color: cssColor.muted,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {roleTitle}
            </div>
          ) : null}
        </Flex>
        <SyncStatusTag />
        <CommandPalette projectId={projectId} perms={keys} narrow={narrow} onNavigate={navigate} />
        <NotificationBell />
        {!narrow && (
          <>
            <Tooltip title="چاپ این صفحه">
              <Button type="text" aria-label="چاپ" icon={<PrinterOutlined />} onClick={() => window.print()} />
            </Tooltip>
            <FeedbackButton />
            <ThemeToggle />
            <Button type="text" onClick={() => navigate('/')}>
              پروژه‌ها
            </Button>
            <LogoutButton type="text" />
          </>
        )}
      </Flex>

      {narrow && (
        <Drawer
          placement="right"
          size={280}
          open={drawerOpen}
          onClose={() => setDrawerOpen(false)}
          title={
            <Flex align="center" gap={8}>
              <BrandBadge size={26} />
              <span>منو</span>
            </Flex>
          }
          footer={
            <Flex wrap gap={4}>
              <Button type="text" icon={<AppstoreOutlined />} onClick={() => navigate('/')}>
                پروژه‌ها
              </Button>
              <ThemeToggle labeled />
              <FeedbackButton labeled type="text" />
              <LogoutButton type="text" icon={<LogoutOutlined />} />
            </Flex>
          }
        >
          <Menu
            mode="inline"
            style={{ borderInlineEnd: 'none' }}
            selectedKeys={[menuKey(active)]}
            items={menuItems(groups, projectId)}
            onClick={() => setDrawerOpen(false)}
          />
        </Drawer>
      )}

      <Flex style={{ flex: 1, minHeight: 0 }}>
        {!narrow && (
          <aside style={{ width: 292, flex: 'none', background: 'transparent' }}>
            <NavRail groups={groups} projectId={projectId} active={active} onNavigate={navigate} />
          </aside>
        )}
        <main style={{ flex: 1, minWidth: 0, padding: 24, overflowY: 'auto' }}>
          <IosInstallHint />
          {offline && !isOfflineCapable(subPath) && <NeedsInternetBanner what={pageTitle(subPath)} />}
          <Outlet />
        </main>
      </Flex>
    </Flex>
  )
}

export default ProjectLayout
