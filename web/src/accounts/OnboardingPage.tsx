// The set-up wizard: the organisation's name, the user's role, the module package and the first project.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, Button, Checkbox, Input, Select, Steps, Tag, Typography } from 'antd'
import { useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { SurfaceCard } from '../shell/ui'
import { projectPath } from './ProjectsPage'
import { charCount, type ModuleInfo, type Organisation, type ProfessionalRole } from './records'
import { usePageMessage } from './pageMessage'

export const ONBOARDING_STEPS: readonly string[] = ['نامِ سازمان', 'نقشِ شما', 'بستهٔ کاری', 'اولین پروژه']

const MIN_NAME = 2

export interface OnboardingBody {
  name: string
  professional_role_key: string
  modules?: string[]
  first_project_name?: string
}

export interface OnboardingAnswer {
  name: string
  first_project_id?: string | null
}

/** The request body; an empty module list is left out, which the server takes as the full package. */
export function onboardingBody(
  name: string,
  role: string,
  modules: readonly string[],
  projectName: string,
): OnboardingBody {
  const body: OnboardingBody = { name: name.trim(), professional_role_key: role }
  if (modules.length > 0) body.modules = [...modules]
  const project = projectName.trim()
  if (project !== '') body.first_project_name = project
  return body
}

export function OnboardingPage() {
  const message = usePageMessage()
  const navigate = useNavigate()
  const queryClient = useQueryClient()
  const org = useQuery({ queryKey: ['org'], queryFn: () => api.myOrg<Organisation>() })
  const catalogue = useQuery({
    queryKey: ['moduleCatalog'],
    queryFn: () => api.moduleCatalog<{ modules?: ModuleInfo[] }>(),
  })
  const roles = useQuery({
    queryKey: ['professionalRoles'],
    queryFn: () => api.professionalRoles<{ roles?: ProfessionalRole[] }>(),
  })

  const [step, setStep] = useState(0)
  const [orgName, setOrgName] = useState('')
  const [role, setRole] = useState<string | undefined>(undefined)
  const [chosen, setChosen] = useState<readonly string[]>([])
  const [projectName, setProjectName] = useState('')
  const [finishing, setFinishing] = useState(false)
  const finishingRef = useRef(false)

  const modules = Array.isArray(catalogue.data?.modules) ? catalogue.data.modules : []
  const fixed = modules.filter((m) => m.always_on)
  const optional = modules.filter((m) => !m.always_on)
  const roleChoices = Array.isArray(roles.data?.roles) ? roles.data.roles : []

  const complete = [
    charCount(orgName.trim()) >= MIN_NAME,
    role !== undefined,
    true,
    charCount(projectName.trim()) >= MIN_NAME,
  ][step]

  function next(): void {
    if (complete && step < 3) setStep(step + 1)
  }

  function toggle(key: string, on: boolean): void {
    setChosen((keys) => {
      const rest = keys.filter((k) => k !== key)
      return on ? [...rest, key] : rest
    })
  }

  async function finish(): Promise<void> {
    if (!complete || role === undefined || finishingRef.current) return
    finishingRef.current = true
    setFinishing(true)
    // catalogue order, whatever order the boxes were ticked in
    const ticked = optional.map((m) => m.key).filter((k) => chosen.includes(k))
    try {
      const answer = await api.onboarding<OnboardingAnswer>(onboardingBody(orgName, role, ticked, projectName))
      void queryClient.invalidateQueries({ queryKey: ['org'] })
      void queryClient.invalidateQueries({ queryKey: ['projects'] })
      message.success('«' + (answer?.name ?? '') + '» آماده است')
      const id = answer?.first_project_id
      navigate(id !== undefined && id !== null && String(id) !== '' ? projectPath(id) : '/', { replace: true })
    } catch (failure) {
      message.error(errText(failure, 'ثبتِ راه‌اندازی ممکن نشد'))
    } finally {
      finishingRef.current = false
      setFinishing(false)
    }
  }

  let content
  if (step === 0) {
    content = (
      <>
        <Typography.Paragraph type="secondary">همکارانتان این نام را روی دعوت‌نامه‌ها می‌بینند.</Typography.Paragraph>
        <Input
          size="large"
          aria-label={ONBOARDING_STEPS[0]}
          autoFocus
          value={orgName}
          onChange={(e) => setOrgName(e.target.value)}
          onPressEnter={next}
          placeholder="مثلاً شرکت ساختمانی آفتاب"
        />
      </>
    )
  } else if (step === 1) {
    content = (
      <>
        <Typography.Paragraph type="secondary">
          شما در واقعیت چه کسی هستید؟ این نقشِ پیش‌فرضِ شما در پروژه‌ها می‌شود.
        </Typography.Paragraph>
        <Select
          size="large"
          aria-label={ONBOARDING_STEPS[1]}
          style={{ width: '100%', marginBottom: 16 }}
          value={role}
          onChange={setRole}
          placeholder="نقشِ خود را انتخاب کنید"
          options={roleChoices.map((r) => ({ value: r.key, label: r.title }))}
        />
        <Alert
          type="info"
          showIcon
          title="مدیرِ سیستمِ سازمان شمایید"
          description="هر نقشی که انتخاب کنید، مدیریتِ سازمان — دعوتِ همکاران و تنظیمِ دسترسی‌ها — با خودتان می‌ماند."
        />
      </>
    )
  } else if (step === 2) {
    content = (
      <>
        <Typography.Paragraph type="secondary">
          بخش‌هایی که پروژه‌هایتان لازم دارند. هر وقت بخواهید می‌توانید عوض کنید؛ چیزی از دست نمی‌رود.
        </Typography.Paragraph>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 16 }}>
          {fixed.map((m) => (
            <Checkbox key={m.key} checked disabled>
              {m.title} <Tag color="blue">همیشه فعال</Tag>
            </Checkbox>
          ))}
          {optional.map((m) => (
            <Checkbox key={m.key} checked={chosen.includes(m.key)} onChange={(e) => toggle(m.key, e.target.checked)}>
              {m.title + ' (' + toPersianDigits(m.permission_count ?? 0) + ' دسترسی)'}
            </Checkbox>
          ))}
        </div>
        {!optional.some((m) => chosen.includes(m.key)) && (
          <Alert type="warning" showIcon title="هیچ بستهٔ اضافه‌ای انتخاب نشده — بستهٔ کامل فعال می‌شود." />
        )}
      </>
    )
  } else {
    content = (
      <>
        <Typography.Paragraph type="secondary">
          نامِ کارگاهی که الان روی آن کار می‌کنید. بعداً هر تعداد پروژه می‌توانید اضافه کنید.
        </Typography.Paragraph>
        <Input
          size="large"
          aria-label={ONBOARDING_STEPS[3]}
          autoFocus
          value={projectName}
          onChange={(e) => setProjectName(e.target.value)}
          onPressEnter={() => void finish()}
          placeholder="مثلاً مجتمع مسکونی آفتاب"
          style={{ marginBottom: 16 }}
        />
        <Alert type="info" showIcon title="بعد از این، مستقیم وارد همین پروژه می‌شوید." />
      </>
    )
  }

  return (
    <div style={{ maxWidth: 640, margin: '0 auto', padding: '24px 16px' }}>
      <Typography.Title level={3}>راه‌اندازیِ سوروانل</Typography.Title>
      <Steps size="small" current={step} items={ONBOARDING_STEPS.map((title) => ({ title }))} style={{ marginBottom: 24 }} />
      <SurfaceCard style={{ padding: 24 }}>
        {content}
        <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 24 }}>
          {step > 0 && <Button onClick={() => setStep(step - 1)}>بازگشت</Button>}
          {step < 3 ? (
            <Button type="primary" disabled={!complete} onClick={next}>
              بعدی
            </Button>
          ) : (
            <Button type="primary" disabled={!complete} loading={finishing} onClick={() => void finish()}>
              شروعِ کار
            </Button>
          )}
        </div>
        {org.data && org.data.my_org_role !== 'owner' && (
          <Alert
            type="warning"
            showIcon
            style={{ marginTop: 16 }}
            title="شما مدیرِ سیستمِ این سازمان نیستید و نمی‌توانید تنظیماتش را عوض کنید."
          />
        )}
      </SurfaceCard>
    </div>
  )
}

export default OnboardingPage
