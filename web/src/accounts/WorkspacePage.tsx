// The user's organisation: its name, its module package and its members with their organisation roles.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Checkbox, Popconfirm, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useRef, useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { ThemeToggle } from '../shell/theme'
import { BackButton } from '../shell/ui'
import {
  listOf,
  orgRoleTag,
  personLabel,
  sameId,
  type ModuleInfo,
  type OrgMember,
  type Organisation,
  type ProfessionalRole,
} from './records'

/** The package after one box was clicked: a ticked key goes to the end, an unticked one leaves. */
export function nextPackage(current: readonly string[], key: string, on: boolean): string[] {
  const rest = current.filter((k) => k !== key)
  return on ? [...rest, key] : rest
}

type MemberChange = { org_role: 'admin' | 'member' } | { status: 'active' | 'suspended' }

export function WorkspacePage() {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const org = useQuery({ queryKey: ['org'], queryFn: () => api.myOrg<Organisation>() })
  const catalogue = useQuery({
    queryKey: ['moduleCatalog'],
    queryFn: () => api.moduleCatalog<{ modules?: ModuleInfo[] }>(),
  })
  const members = useQuery({ queryKey: ['orgMembers'], queryFn: () => api.orgMembers<OrgMember[]>() })
  const roles = useQuery({
    queryKey: ['professionalRoles'],
    queryFn: () => api.professionalRoles<{ roles?: ProfessionalRole[] }>(),
  })

  const [packageBusy, setPackageBusy] = useState(false)
  const packageRef = useRef(false)
  const [memberBusy, setMemberBusy] = useState(false)
  const memberRef = useRef(false)

  // a failed myOrg leaves the viewer without rights on this page
  const info = org.isError ? undefined : org.data
  const isAdmin = info?.my_org_role === 'owner' || info?.my_org_role === 'admin'
  const isOwner = info?.my_org_role === 'owner'
  const current = Array.isArray(info?.modules) ? info.modules : []
  const modules = Array.isArray(catalogue.data?.modules) ? catalogue.data.modules : []
  const roleList = Array.isArray(roles.data?.roles) ? roles.data.roles : []
  const rows = members.isError ? [] : listOf<OrgMember>(members.data)

  async function switchModule(key: string, on: boolean): Promise<void> {
    if (packageRef.current) return
    packageRef.current = true
    setPackageBusy(true)
    try {
      await api.setPackage(nextPackage(current, key, on))
      message.success('بستهٔ سازمان به‌روزرسانی شد')
      void queryClient.invalidateQueries({ queryKey: ['myRole'] })
    } catch (failure) {
      message.error(errText(failure, 'تغییرِ بسته ممکن نشد'))
    } finally {
      // the boxes stay locked until the server's package is back, so the next click starts from it
      await queryClient.invalidateQueries({ queryKey: ['org'] })
      packageRef.current = false
      setPackageBusy(false)
    }
  }

  async function changeMember(member: OrgMember, change: MemberChange): Promise<void> {
    if (memberRef.current) return
    memberRef.current = true
    setMemberBusy(true)
    try {
      await api.updateOrgMember(member.id, change)
      message.success('به‌روزرسانی شد')
      void queryClient.invalidateQueries({ queryKey: ['orgMembers'] })
    } catch (failure) {
      message.error(errText(failure, 'تغییر ممکن نشد'))
    } finally {
      memberRef.current = false
      setMemberBusy(false)
    }
  }

  function actions(member: OrgMember) {
    if (member.org_role === 'owner' || sameId(member.user_id, info?.owner_user_id)) {
      return <Typography.Text type="secondary">مالک</Typography.Text>
    }
    if (sameId(member.user_id, info?.my_user_id)) return <Typography.Text type="secondary">خودتان</Typography.Text>
    const active = member.status === 'active'
    return (
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {isOwner &&
          (member.org_role === 'admin' ? (
            <Button size="small" loading={memberBusy} onClick={() => void changeMember(member, { org_role: 'member' })}>
              سلبِ مدیریت
            </Button>
          ) : (
            <Button size="small" loading={memberBusy} onClick={() => void changeMember(member, { org_role: 'admin' })}>
              مدیرِ سیستم کن
            </Button>
          ))}
        <Popconfirm
          title={active ? 'این نفر معلق شود؟' : 'این نفر دوباره فعال شود؟'}
          okText="بله"
          cancelText="بی‌خیال"
          onConfirm={() => changeMember(member, { status: active ? 'suspended' : 'active' })}
        >
          <Button size="small" danger={active} loading={memberBusy}>
            {active ? 'تعلیق' : 'فعال‌سازی'}
          </Button>
        </Popconfirm>
      </div>
    )
  }

  const columns: TableColumnsType<OrgMember> = [
    {
      key: 'person',
      title: 'نفر',
      render: (_, m) => (
        <>
          <div>{personLabel(m)}</div>
          {m.display_name && m.phone ? (
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {toPersianDigits(m.phone)}
            </Typography.Text>
          ) : null}
        </>
      ),
    },
    {
      key: 'orgRole',
      title: 'اختیار در سازمان',
      render: (_, m) => {
        const tag = orgRoleTag(m.org_role)
        return <Tag color={tag.color}>{tag.label}</Tag>
      },
    },
    {
      key: 'professionalRole',
      title: 'نقشِ حرفه‌ای',
      render: (_, m) =>
        m.professional_role_key
          ? (roleList.find((r) => r.key === m.professional_role_key)?.title ?? m.professional_role_key)
          : '—',
    },
    {
      key: 'status',
      title: 'وضعیت',
      render: (_, m) => (m.status === 'active' ? <Tag color="green">فعال</Tag> : <Tag>معلق</Tag>),
    },
  ]
  if (isAdmin) columns.push({ key: 'actions', title: '', render: (_, m) => actions(m) })

  return (
    <div style={{ maxWidth: 960, margin: '0 auto', padding: '24px 16px', display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <BackButton fallback="/" />
        <ThemeToggle />
      </div>

      <Card title={info?.name ? toPersianDigits(info.name) : 'سازمان من'} styles={{ body: { display: 'none' } }} />

      <Card title="بستهٔ کاری">
        <Typography.Paragraph>
          {'خاموش‌کردنِ یک بسته دسترسی‌های همکاران را '}
          <strong>حذف نمی‌کند</strong>
          {'، فقط پنهانشان می‌کند — روشن‌کردنش همه‌چیز را همان‌طور که بود برمی‌گرداند.'}
        </Typography.Paragraph>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          {modules
            .filter((m) => m.always_on)
            .map((m) => (
              <Checkbox key={m.key} checked disabled>
                {m.title} <Tag color="blue">همیشه فعال</Tag>
              </Checkbox>
            ))}
          {modules
            .filter((m) => !m.always_on)
            .map((m) => (
              <Checkbox
                key={m.key}
                checked={current.includes(m.key)}
                disabled={!isAdmin || packageBusy}
                onChange={(e) => void switchModule(m.key, e.target.checked)}
              >
                {m.title}{' '}
                <Typography.Text type="secondary">
                  {'(' + toPersianDigits(m.permission_count ?? 0) + ' دسترسی)'}
                </Typography.Text>
              </Checkbox>
            ))}
        </div>
        {!isAdmin && (
          <Typography.Paragraph type="secondary" style={{ marginTop: 12, marginBottom: 0 }}>
            فقط مدیرِ سیستمِ سازمان می‌تواند بسته را عوض کند.
          </Typography.Paragraph>
        )}
      </Card>

      <Card title={'اعضای سازمان (' + toPersianDigits(rows.length) + ')'}>
        <Table<OrgMember>
          rowKey="id"
          size="small"
          columns={columns}
          dataSource={rows}
          loading={members.isPending}
          pagination={false}
          scroll={{ x: 'max-content' }}
        />
      </Card>
    </div>
  )
}

export default WorkspacePage
