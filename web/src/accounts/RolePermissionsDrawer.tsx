// What one project role may do, edited by module group against the organisation's permission catalogue.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Checkbox, Collapse, Drawer, Tag, Typography } from 'antd'
import { useRef, useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import type { PermissionCatalog, PermissionGroup, RoleDetail } from './records'

export type GroupState = 'all' | 'some' | 'none'

export function groupKeys(group: PermissionGroup): string[] {
  return Array.isArray(group.permissions) ? group.permissions.map((p) => p.key) : []
}

export function groupState(selection: readonly string[], keys: readonly string[]): GroupState {
  const held = keys.filter((k) => selection.includes(k)).length
  if (keys.length > 0 && held === keys.length) return 'all'
  return held > 0 ? 'some' : 'none'
}

/** Ticking adds the group's missing keys at the end; unticking removes every key of the group. */
export function toggleGroup(selection: readonly string[], keys: readonly string[], on: boolean): string[] {
  if (!on) return selection.filter((k) => !keys.includes(k))
  return [...selection, ...keys.filter((k) => !selection.includes(k))]
}

export function toggleKey(selection: readonly string[], key: string, on: boolean): string[] {
  if (!on) return selection.filter((k) => k !== key)
  return selection.includes(key) ? [...selection] : [...selection, key]
}

/** Order alone is no change. */
export function selectionChanged(stored: readonly string[], selection: readonly string[]): boolean {
  return [...stored].sort().join(',') !== [...selection].sort().join(',')
}

export interface RolePermissionsDrawerProps {
  projectId: string
  /** None while closed. */
  roleKey: string | null
  open: boolean
  onClose: () => void
}

/** Mounted only while open, so every opening starts from the stored permissions. */
export function RolePermissionsDrawer({ projectId, roleKey, open, onClose }: RolePermissionsDrawerProps) {
  if (!open || !roleKey) return null
  return <RoleDrawer key={roleKey} projectId={projectId} roleKey={roleKey} onClose={onClose} />
}

function RoleDrawer({ projectId, roleKey, onClose }: { projectId: string, roleKey: string, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const detail = useQuery({
    queryKey: ['roleDetail', projectId, roleKey],
    queryFn: () => api.roleDetail<RoleDetail>(projectId, roleKey),
  })
  const catalog = useQuery({ queryKey: ['permissionCatalog'], queryFn: () => api.permissionCatalog<PermissionCatalog>() })
  // the working copy belongs to the detail it was made from
  const [edits, setEdits] = useState<{ from: RoleDetail, keys: string[] } | null>(null)
  const [saving, setSaving] = useState(false)
  const savingRef = useRef(false)

  const data = detail.isSuccess ? detail.data : undefined
  const stored = Array.isArray(data?.permissions) ? data.permissions : []
  const selection = edits && data && edits.from === data ? edits.keys : stored
  const masked = Array.isArray(data?.masked_by_package) ? data.masked_by_package : []
  const groups = Array.isArray(catalog.data?.groups) ? catalog.data.groups : []
  const changed = data !== undefined && selectionChanged(stored, selection)

  function update(keys: string[]): void {
    if (data) setEdits({ from: data, keys })
  }

  async function save(): Promise<void> {
    if (!changed || savingRef.current) return
    savingRef.current = true
    setSaving(true)
    try {
      await api.setRolePermissions(projectId, roleKey, selection)
      void queryClient.invalidateQueries({ queryKey: ['roleDetail', projectId, roleKey] })
      void queryClient.invalidateQueries({ queryKey: ['myRole', projectId] })
      void queryClient.invalidateQueries({ queryKey: ['roles', projectId] })
      message.success('دسترسی‌های این نقش ذخیره شد')
      onClose()
    } catch (failure) {
      message.error(errText(failure, 'ذخیرهٔ دسترسی‌ها ممکن نشد'))
    } finally {
      savingRef.current = false
      setSaving(false)
    }
  }

  return (
    <Drawer
      open
      size={560}
      onClose={onClose}
      title={data ? 'دسترسی‌های «' + data.title + '»' : 'دسترسی‌های نقش'}
      extra={
        <Button type="primary" disabled={!changed} loading={saving} onClick={() => void save()}>
          ذخیره
        </Button>
      }
    >
      {!data ? (
        <Typography.Text type="secondary">در حال بارگذاری…</Typography.Text>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          {!data.is_custom && (
            <Alert
              type="info"
              showIcon
              title="این نقش الگوی پیش‌فرضِ سامانه است"
              description={'با اولین ذخیره، نسخهٔ اختصاصیِ همین پروژه ساخته می‌شود.' + ' ' + 'پروژه‌های دیگر دست‌نخورده می‌مانند.'}
            />
          )}
          {masked.length > 0 && (
            <Alert
              type="warning"
              showIcon
              title="چند دسترسی در بستهٔ کارگاه شما فعال نیست"
              description={'با علامتِ «در بسته نیست» مشخص شده‌اند. تیکشان می‌ماند ولی' + ' ' + 'اثری ندارد — تا وقتی مدیرِ سیستم آن بسته را روشن کند.'}
            />
          )}
          <Collapse
            // every panel starts open, also when the catalogue arrives after the detail
            key={groups.map((g) => g.module).join(',')}
            defaultActiveKey={groups.map((g) => g.module)}
            items={groups.map((group) => {
              const keys = groupKeys(group)
              const state = groupState(selection, keys)
              return {
                key: group.module,
                label: (
                  <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
                    <Checkbox
                      aria-label={group.module_title}
                      checked={state === 'all'}
                      indeterminate={state === 'some'}
                      // the box sits in the panel header; a click on it must not fold the panel
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => update(toggleGroup(selection, keys, e.target.checked))}
                    />
                    <span>{group.module_title}</span>
                    {group.always_on && <Tag color="blue">همیشه فعال</Tag>}
                  </span>
                ),
                children: (
                  <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
                    {(group.permissions ?? []).map((p) => (
                      <div key={p.key}>
                        <Checkbox
                          checked={selection.includes(p.key)}
                          onChange={(e) => update(toggleKey(selection, p.key, e.target.checked))}
                        >
                          {p.title}
                        </Checkbox>
                        {masked.includes(p.key) && <Tag color="orange">در بسته نیست</Tag>}
                      </div>
                    ))}
                  </div>
                ),
              }
            })}
          />
        </div>
      )}
    </Drawer>
  )
}

export default RolePermissionsDrawer
