// The project's team: members, pending invitations, the two ways to add people, and the roles' permissions.
import { EditOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import {
  Alert,
  App,
  Button,
  Card,
  Form,
  Input,
  Modal,
  Popconfirm,
  Select,
  Table,
  Tag,
  Tooltip,
  Typography,
  type FormInstance,
  type TableColumnsType,
} from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { errText } from '../data/errors'
import { isoToJalali, toPersianDigits } from '../data/jalali'
import {
  listOf,
  personLabel,
  roleTitle,
  sameId,
  type InviteAnswer,
  type Invitation,
  type Member,
  type PermissionCatalog,
  type Role,
} from './records'
import { RolePermissionsDrawer } from './RolePermissionsDrawer'

type MemberChange = { display_name: string } | { role_key: string } | { status: 'active' | 'inactive' }

interface InviteFields {
  phone?: string
  display_name?: string
  role_key?: string
}

/** The body of a name edit, or null when the trimmed text did not change. */
export function nameChange(old: string | null | undefined, typed: string): MemberChange | null {
  return typed.trim() === (old ?? '').trim() ? null : { display_name: typed }
}

/** The warning of a role that can do little with the organisation's package. */
export function weakRoleWarning(role: Role): { title: string, text: string } {
  const effective = role.effective_count ?? 0
  const masked = role.masked_count ?? 0
  return {
    title: '«' + role.title + '» با بستهٔ فعلیِ شما کارِ چندانی نمی‌تواند بکند',
    text: [
      'از',
      toPersianDigits(effective + masked),
      'دسترسیِ این نقش، فقط',
      toPersianDigits(effective),
      'تا فعال است —',
      'بقیه در بستهٔ سازمان نیست. می‌توانید دعوت را بفرستید، ولی بهتر است',
      'اول ماژولِ لازم را در «سازمان من» روشن کنید.',
    ].join(' '),
  }
}

export function inviteMessage(answer: InviteAnswer): string {
  const code = String(answer?.code ?? '')
  return answer?.sms_sent === true
    ? 'دعوت فرستاده شد — کد: ' + code
    : 'دعوت ساخته شد ولی پیامک نرفت. کد را به او بگویید: ' + code
}

/** The name as inline-editable text: Enter or leaving the field commits, Escape drops the edit. */
function EditableName({ name, onCommit }: { name: string, onCommit: (typed: string) => void }) {
  const [editing, setEditing] = useState<string | null>(null)
  // Enter unmounts the field, and a browser may report that as a blur too: one commit per edit
  const open = useRef(false)
  const start = () => {
    open.current = true
    setEditing(name)
  }
  if (editing !== null) {
    const commit = () => {
      if (!open.current) return
      open.current = false
      setEditing(null)
      onCommit(editing)
    }
    return (
      <Input
        size="small"
        autoFocus
        aria-label="نوشتن نام"
        value={editing}
        onChange={(e) => setEditing(e.target.value)}
        onPressEnter={commit}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            open.current = false
            setEditing(null)
          }
        }}
      />
    )
  }
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
      {name ? <span>{name}</span> : <Typography.Text type="secondary">نام ثبت نشده</Typography.Text>}
      <Tooltip title="نوشتن نام">
        <Button type="text" size="small" aria-label="نوشتن نام" icon={<EditOutlined />} onClick={start} />
      </Tooltip>
    </span>
  )
}

function RoleField({ roles }: { roles: readonly Role[] }) {
  return (
    <Form.Item label="نقش در این پروژه" name="role_key" rules={[{ required: true, message: 'نقش را انتخاب کنید' }]}>
      <Select placeholder="انتخاب نقش" options={roles.map((r) => ({ value: r.key, label: r.title }))} />
    </Form.Item>
  )
}

function PhoneField() {
  return (
    <Form.Item label="شمارهٔ موبایل" name="phone" rules={[{ required: true, message: 'شماره را وارد کنید' }]}>
      <Input inputMode="numeric" dir="ltr" autoComplete="off" placeholder="۰۹۱۲۳۴۵۶۷۸۹" />
    </Form.Item>
  )
}

function WeakRoleNotice({ form, roles }: { form: FormInstance<InviteFields>, roles: readonly Role[] }) {
  const chosen = Form.useWatch('role_key', form)
  const role = roles.find((r) => r.key === chosen)
  if (!role?.weak_in_package) return null
  const { title, text } = weakRoleWarning(role)
  return <Alert type="warning" showIcon style={{ marginBottom: 16 }} title={title} description={text} />
}

export function TeamPage() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const queryClient = useQueryClient()

  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const members = useQuery({ queryKey: ['members', projectId], queryFn: () => api.listMembers<Member[]>(projectId) })
  const roles = useQuery({ queryKey: ['roles', projectId], queryFn: () => api.listRoles<Role[]>(projectId) })
  const invitations = useQuery({
    queryKey: ['invitations', projectId],
    queryFn: () => api.listInvitations<Invitation[]>(projectId),
    enabled: myRole.isFetched,
  })
  // asked for at once, so the drawer opens without waiting for it
  useQuery({ queryKey: ['permissionCatalog'], queryFn: () => api.permissionCatalog<PermissionCatalog>() })

  const [inviteForm] = Form.useForm<InviteFields>()
  const [addForm] = Form.useForm<InviteFields>()
  const [inviteOpen, setInviteOpen] = useState(false)
  const [addOpen, setAddOpen] = useState(false)
  const [drawerRole, setDrawerRole] = useState<string | null>(null)
  const [updating, setUpdating] = useState(0)
  const [inviting, setInviting] = useState(0)
  const [revoking, setRevoking] = useState(0)
  const [adding, setAdding] = useState(false)
  const addingRef = useRef(false)
  const invitingRef = useRef(false)

  const manager = Array.isArray(myRole.data?.permissions) && myRole.data.permissions.includes('member.manage')
  const myUserId = myRole.data?.user_id
  const memberRows = members.isError ? [] : listOf<Member>(members.data)
  const roleRows = roles.isError ? [] : listOf<Role>(roles.data)
  const pending = (invitations.isError ? [] : listOf<Invitation>(invitations.data)).filter((i) => i.status === 'pending')

  function refreshTeam(): void {
    void queryClient.invalidateQueries({ queryKey: ['members', projectId] })
    void queryClient.invalidateQueries({ queryKey: ['invitations', projectId] })
  }

  async function updateMember(member: Member, change: MemberChange): Promise<void> {
    setUpdating((n) => n + 1)
    try {
      await api.updateMember(projectId, member.id, change)
      message.success('به‌روزرسانی شد')
      refreshTeam()
    } catch (failure) {
      message.error(errText(failure, 'خطا در به‌روزرسانی'))
    } finally {
      setUpdating((n) => n - 1)
    }
  }

  async function sendInvite(body: InviteFields): Promise<boolean> {
    setInviting((n) => n + 1)
    try {
      const answer = await api.invite<InviteAnswer>(projectId, body)
      message.success({ content: inviteMessage(answer), duration: 8 })
      refreshTeam()
      return true
    } catch (failure) {
      message.error(errText(failure, 'دعوت ممکن نشد'))
      return false
    } finally {
      setInviting((n) => n - 1)
    }
  }

  async function submitInvite(values: InviteFields): Promise<void> {
    if (invitingRef.current) return
    invitingRef.current = true
    const body: InviteFields = { phone: values.phone, role_key: values.role_key }
    if (inviteForm.isFieldTouched('display_name')) body.display_name = values.display_name ?? ''
    try {
      if (await sendInvite(body)) {
        setInviteOpen(false)
        inviteForm.resetFields()
      }
    } finally {
      invitingRef.current = false
    }
  }

  async function submitAdd(values: InviteFields): Promise<void> {
    if (addingRef.current) return
    addingRef.current = true
    setAdding(true)
    try {
      await api.addMember(projectId, { phone: values.phone, role_key: values.role_key })
      message.success('عضو افزوده شد')
      refreshTeam()
      setAddOpen(false)
      addForm.resetFields()
    } catch (failure) {
      message.error(errText(failure, 'افزودن ممکن نشد'))
    } finally {
      addingRef.current = false
      setAdding(false)
    }
  }

  async function revoke(invitation: Invitation): Promise<void> {
    setRevoking((n) => n + 1)
    try {
      await api.revokeInvitation(projectId, invitation.id)
      message.success('دعوت لغو شد')
      refreshTeam()
    } catch (failure) {
      message.error(errText(failure, 'لغو ممکن نشد'))
    } finally {
      setRevoking((n) => n - 1)
    }
  }

  const memberColumns: TableColumnsType<Member> = [
    {
      key: 'user',
      title: 'کاربر',
      render: (_, m) => (
        <>
          <div>
            {manager ? (
              <EditableName
                name={m.display_name ?? ''}
                onCommit={(typed) => {
                  const change = nameChange(m.display_name, typed)
                  if (change) void updateMember(m, change)
                }}
              />
            ) : (
              personLabel(m)
            )}
          </div>
          {m.phone ? (
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {toPersianDigits(m.phone)}
            </Typography.Text>
          ) : null}
        </>
      ),
    },
    {
      key: 'role',
      title: 'نقش',
      render: (_, m) =>
        manager && !sameId(m.user_id, myUserId) ? (
          <Select
            size="small"
            aria-label="نقش"
            style={{ minWidth: 140 }}
            value={m.role_key}
            loading={updating > 0}
            options={roleRows.map((r) => ({ value: r.key, label: r.title }))}
            onChange={(key: string) => void updateMember(m, { role_key: key })}
          />
        ) : (
          roleTitle(roleRows, m.role_key)
        ),
    },
    {
      key: 'status',
      title: 'وضعیت',
      render: (_, m) => (m.status === 'active' ? <Tag color="green">فعال</Tag> : <Tag>غیرفعال</Tag>),
    },
  ]
  if (manager) {
    memberColumns.push({
      key: 'actions',
      title: '',
      render: (_, m) => {
        if (sameId(m.user_id, myUserId)) return <Typography.Text type="secondary">خودتان</Typography.Text>
        return m.status === 'active' ? (
          <Button size="small" danger onClick={() => void updateMember(m, { status: 'inactive' })}>
            غیرفعال‌سازی
          </Button>
        ) : (
          <Button size="small" onClick={() => void updateMember(m, { status: 'active' })}>
            فعال‌سازی
          </Button>
        )
      },
    })
  }

  const invitationColumns: TableColumnsType<Invitation> = [
    { key: 'phone', title: 'شماره', render: (_, i) => toPersianDigits(i.phone ?? '') },
    { key: 'role', title: 'نقش', render: (_, i) => i.role_title || roleTitle(roleRows, i.role_key) },
    {
      key: 'code',
      title: 'کد',
      render: (_, i) => (
        <Typography.Text code copyable={{ text: i.code }}>
          {i.code}
        </Typography.Text>
      ),
    },
    { key: 'expires', title: 'اعتبار تا', render: (_, i) => isoToJalali(i.expires_at) || '—' },
  ]
  if (manager) {
    invitationColumns.push({
      key: 'actions',
      title: '',
      render: (_, i) => (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
          <Button
            size="small"
            loading={inviting > 0}
            onClick={() => void sendInvite({ phone: i.phone, role_key: i.role_key })}
          >
            ارسال دوباره
          </Button>
          <Popconfirm title="این دعوت لغو شود؟" okText="لغو دعوت" cancelText="بی‌خیال" onConfirm={() => revoke(i)}>
            <Button size="small" danger loading={revoking > 0}>
              لغو
            </Button>
          </Popconfirm>
        </div>
      ),
    })
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <Card
        title="تیم پروژه"
        extra={
          manager ? (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
              <Button onClick={() => setAddOpen(true)}>افزودنِ عضوِ موجود</Button>
              <Button type="primary" onClick={() => setInviteOpen(true)}>
                دعوتِ همکار
              </Button>
            </div>
          ) : null
        }
      >
        <Typography.Paragraph type="secondary">
          همکار را با شمارهٔ موبایل دعوت کنید — لازم نیست از قبل در سامانه باشد. پیامکی با یک کد برایش می‌رود و با اولین ورود، همین پروژه با همین نقش برایش باز می‌شود.
        </Typography.Paragraph>
        <Table<Member>
          rowKey="id"
          size="small"
          columns={memberColumns}
          dataSource={memberRows}
          loading={members.isPending}
          pagination={false}
          scroll={{ x: true }}
        />
      </Card>

      {pending.length > 0 && (
        <Card title={'دعوت‌های در انتظار (' + toPersianDigits(pending.length) + ')'}>
          <Table<Invitation>
            rowKey="id"
            size="small"
            columns={invitationColumns}
            dataSource={pending}
            pagination={false}
            scroll={{ x: true }}
          />
        </Card>
      )}

      {manager && (
        <Card title="نقش‌ها و حدِ دسترسی">
          <Typography.Paragraph type="secondary">
            {'نقش‌ها پیش‌فرضِ پیشنهادیِ سامانه‌اند و شما می‌توانید عوضشان کنید. ویرایش، نسخهٔ اختصاصیِ '}
            <strong>همین پروژه</strong>
            {' را می‌سازد و پروژه‌های دیگر دست‌نخورده می‌مانند.'}
          </Typography.Paragraph>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
            {roleRows.map((r) => (
              <Button key={r.key} onClick={() => setDrawerRole(r.key)}>
                {r.title}
                {r.is_custom && (
                  <Tag color="green" style={{ marginInlineStart: 6, marginInlineEnd: 0 }}>
                    سفارشی
                  </Tag>
                )}
              </Button>
            ))}
          </div>
        </Card>
      )}

      <Modal open={inviteOpen} title="دعوتِ همکار" footer={null} onCancel={() => setInviteOpen(false)}>
        <Form<InviteFields> form={inviteForm} layout="vertical" requiredMark={false} onFinish={(v) => void submitInvite(v)}>
          <PhoneField />
          <Form.Item
            label="نام و نام خانوادگی (اختیاری)"
            name="display_name"
            extra="اگر خالی بماند، تا وقتی خودش نامی ننویسد شمارهٔ موبایلش نشان داده می‌شود."
          >
            <Input placeholder="مثلاً علی رضایی" />
          </Form.Item>
          <RoleField roles={roleRows} />
          <WeakRoleNotice form={inviteForm} roles={roleRows} />
          <Button type="primary" htmlType="submit" block loading={inviting > 0}>
            ارسالِ دعوت
          </Button>
        </Form>
      </Modal>

      <Modal open={addOpen} title="افزودنِ عضوِ موجود" footer={null} onCancel={() => setAddOpen(false)}>
        <Typography.Paragraph>
          {'برای کسی که '}
          <strong>از قبل</strong>
          {' یک بار وارد سامانه شده — بی‌نیاز به پیامک و پذیرش. اگر شماره را نشناسد، از «دعوتِ همکار» استفاده کنید.'}
        </Typography.Paragraph>
        <Form<InviteFields> form={addForm} layout="vertical" requiredMark={false} onFinish={(v) => void submitAdd(v)}>
          <PhoneField />
          <RoleField roles={roleRows} />
          <Button type="primary" htmlType="submit" block loading={adding}>
            افزودن
          </Button>
        </Form>
      </Modal>

      <RolePermissionsDrawer
        projectId={projectId}
        roleKey={drawerRole}
        open={drawerRole !== null}
        onClose={() => setDrawerRole(null)}
      />
    </div>
  )
}

export default TeamPage
