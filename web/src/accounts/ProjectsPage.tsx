// The user's home: the project list, a new project, the name, and the way to the other account pages.
import { ApartmentOutlined, LaptopOutlined, PlusOutlined, ProjectOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Button, Empty, Form, Input, Modal, Skeleton, Typography } from 'antd'
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { api, type Project } from '../data/api'
import { errText } from '../data/errors'
import { LogoutButton } from '../shell/LogoutButton'
import { ThemeToggle } from '../shell/theme'
import { ActionRow, BrandBadge, FeedbackButton, SurfaceCard } from '../shell/ui'
import { DisplayNameButton } from './DisplayNameButton'
import { usePageMessage } from './pageMessage'

export function projectPath(id: Project['id']): string {
  return `/p/${encodeURIComponent(String(id))}`
}

export function projectSubtitle(project: Pick<Project, 'mode' | 'code'>): string {
  const parts = [project.mode === 'solo' ? 'تک‌نفره' : 'تیمی']
  if (project.code) parts.push(project.code)
  return parts.join(' · ')
}

function NewProjectDialog({ open, onClose }: { open: boolean, onClose: () => void }) {
  const message = usePageMessage()
  const navigate = useNavigate()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<{ name: string }>()
  const [saving, setSaving] = useState(false)

  async function create({ name }: { name: string }): Promise<void> {
    if (saving) return
    setSaving(true)
    try {
      const created = await api.createProject(name)
      void queryClient.invalidateQueries({ queryKey: ['projects'] })
      form.resetFields()
      onClose()
      navigate(projectPath(created.id))
    } catch (failure) {
      message.error(errText(failure, 'خطا در ساخت پروژه'))
    } finally {
      setSaving(false)
    }
  }

  return (
    <Modal open={open} title="پروژهٔ جدید" onCancel={onClose} footer={null}>
      <Form form={form} layout="vertical" requiredMark={false} onFinish={(values) => void create(values)}>
        <Form.Item label="نام پروژه" name="name" rules={[{ required: true, message: 'نام پروژه را وارد کنید' }]}>
          <Input placeholder="مثلاً مجتمع مسکونی آفتاب" autoFocus />
        </Form.Item>
        <Button type="primary" htmlType="submit" block loading={saving}>
          ایجاد پروژه
        </Button>
      </Form>
    </Modal>
  )
}

export function ProjectsPage() {
  const navigate = useNavigate()
  const [creating, setCreating] = useState(false)
  const projects = useQuery({ queryKey: ['projects'], queryFn: () => api.projects() })
  // a failed list (offline, for instance) looks like an empty one
  const list = Array.isArray(projects.data) ? projects.data : []

  return (
    <div style={{ maxWidth: 880, margin: '0 auto', padding: '24px 16px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 12 }}>
        <BrandBadge />
        <Typography.Title level={3} style={{ margin: 0 }}>
          پروژه‌های من
        </Typography.Title>
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8, marginBottom: 16 }}>
        <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
          پروژهٔ جدید
        </Button>
        <Button icon={<ApartmentOutlined />} onClick={() => navigate('/workspace')}>
          سازمان من
        </Button>
        <DisplayNameButton />
        <Button icon={<LaptopOutlined />} onClick={() => navigate('/devices')}>
          دستگاه‌ها
        </Button>
        <ThemeToggle />
        <FeedbackButton />
        <LogoutButton />
      </div>

      <SurfaceCard style={{ padding: 16 }}>
        {projects.isPending ? (
          <Skeleton active />
        ) : list.length === 0 ? (
          <Empty description="هنوز پروژه‌ای ندارید">
            <div style={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: 8 }}>
              <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
                ساختِ اولین پروژه
              </Button>
              <Button onClick={() => navigate('/join')}>دعوت‌نامه دارم</Button>
              <Button type="link" onClick={() => navigate('/onboarding')}>
                تنظیمِ سازمان و بستهٔ کاری
              </Button>
            </div>
          </Empty>
        ) : (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            {list.map((project) => (
              <ActionRow
                key={project.id}
                icon={<ProjectOutlined />}
                title={project.name}
                subtitle={projectSubtitle(project)}
                onClick={() => navigate(projectPath(project.id))}
              />
            ))}
          </div>
        )}
      </SurfaceCard>

      <NewProjectDialog open={creating} onClose={() => setCreating(false)} />
    </div>
  )
}

export default ProjectsPage
