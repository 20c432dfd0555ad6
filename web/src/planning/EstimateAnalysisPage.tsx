// Quick engineering checks: beam diagrams, a steel beam by ASD and LRFD, rules of thumb and
// instant tools. Every figure is the server's; the page draws the diagrams and the two marks.
import { useQuery } from '@tanstack/react-query'
import { Alert, App, Button, Card, Col, Flex, Row, Select, Spin, Table, Tabs } from 'antd'
import { useState, type ReactNode } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { useOnline } from '../data/offlineHooks'
import { cssColor } from '../shell/tokens'
import { NeedsInternetBanner, NumberField } from '../shell/ui'
import { deflectionPasses, diagramPath, DIAGRAM_HEIGHT, DIAGRAM_WIDTH, momentPasses } from './EstimateAnalysisDiagram'
import { faNum } from './EstimateFormats'

interface BeamCase {
  kind: string
  title: string
  load: string
  M_formula: string
  V_formula: string
}

interface CalcInput {
  key: string
  label: string
  unit?: string
  type?: string
  default?: number
  options?: [string, number][]
  sets?: string
}

interface Calc {
  key: string
  icon?: string
  title: string
  note?: string
  inputs: CalcInput[]
}

interface Catalog {
  beam_cases: BeamCase[]
  rules: Calc[]
  tools: Calc[]
}

interface CalcOutput {
  label: string
  value: number
  unit: string
}

interface BeamAnswer {
  results: { Mmax: number, Vmax: number, dmax: number }
  diagram: { x: number[], moment: number[], shear: number[] }
}

interface DesignCheck {
  w?: number
  M?: number
  V?: number
  Fb?: number
  req?: number
  wu?: number
  Mu?: number
  Vu?: number
  phiMn_req?: number
  section: { name: string, Wx: number, w: number }
  defl: number
  ratio_M: number
}

interface SteelAnswer {
  case_title: string
  M_formula: string
  defl_limit_mm: number
  defl_ratio: number
  load_unit: string
  asd: DesignCheck
  lrfd: DesignCheck
}

/** A rule's first values: a choice sets its `sets` to the first option's value, a number input its key to its default (0 when missing). */
export function initialValues(inputs: readonly CalcInput[]): Record<string, number> {
  const values: Record<string, number> = {}
  for (const i of inputs) {
    if (i.type === 'choice') values[i.sets ?? i.key] = Number(i.options?.[0]?.[1] ?? 0)
    else values[i.key] = Number(i.default ?? 0)
  }
  return values
}

function useCalc<T>(run: () => Promise<T>) {
  const { message } = App.useApp()
  const [answer, setAnswer] = useState<T | null>(null)
  const [busy, setBusy] = useState(false)
  const go = async () => {
    setBusy(true)
    try {
      setAnswer(await run())
    } catch (failure) {
      // The previous answer stays; the server says why this one failed.
      void message.error(errText(failure, 'محاسبه انجام نشد'))
    } finally {
      setBusy(false)
    }
  }
  return { answer, busy, go }
}

function Box({ label, unit, value, onChange }: { label: string, unit?: ReactNode, value: number, onChange: (v: number) => void }) {
  return (
    <div>
      <div style={{ fontSize: 12, marginBottom: 2 }}>
        {label} {unit ? <span style={{ color: cssColor.muted }}>({unit})</span> : null}
      </div>
      <NumberField value={value} onChange={(v) => onChange(v == null ? 0 : v)} aria-label={label} />
    </div>
  )
}

function Diagram({ title, xs, vs, color }: { title: string, xs: number[], vs: number[], color: string }) {
  return (
    <div style={{ marginTop: 12 }}>
      <div style={{ fontSize: 12 }}>{title}</div>
      <div style={{ overflowX: 'auto', direction: 'ltr', maxWidth: DIAGRAM_WIDTH }}>
        <svg viewBox={`0 0 ${DIAGRAM_WIDTH} ${DIAGRAM_HEIGHT}`} style={{ width: '100%', minWidth: 280, display: 'block' }} role="img" aria-label={title}>
          <line x1={24} y1={70} x2={496} y2={70} stroke={cssColor.line} />
          <path d={diagramPath(xs, vs)} fill="none" stroke={color} strokeWidth={2} />
        </svg>
      </div>
    </div>
  )
}

function Figure({ label, value, unit }: { label: string, value: number, unit: string }) {
  return (
    <div>
      <div style={{ fontSize: 12, color: cssColor.muted }}>{label}</div>
      <div style={{ fontSize: 18, fontWeight: 700 }}>
        {faNum(value)} <span style={{ fontSize: 12, color: cssColor.muted, fontWeight: 400 }}>{unit}</span>
      </div>
    </div>
  )
}

const BEAM_DEFAULTS = { L: 6, w: 20, P: 50, a: 3, E: 210, I: 5740 }

function BeamTab({ projectId, cases }: { projectId: string, cases: BeamCase[] }) {
  const [kind, setKind] = useState(cases[0]?.kind ?? '')
  const [v, setV] = useState(BEAM_DEFAULTS)
  const c = cases.find((x) => x.kind === kind)
  const calc = useCalc(() => api.runEstimateBeam<BeamAnswer>(projectId, kind, v))
  const set = (k: keyof typeof BEAM_DEFAULTS) => (n: number) => setV((o) => ({ ...o, [k]: n }))
  const udl = c?.load === 'udl'
  const a = calc.answer
  return (
    <Row gutter={[12, 12]}>
      <Col xs={24} lg={10}>
        <Card size="small" title="ورودی">
          <Select value={kind} onChange={setKind} options={cases.map((x) => ({ value: x.kind, label: x.title }))} style={{ width: '100%', marginBottom: 12 }} />
          <Row gutter={[8, 8]}>
            <Col xs={24} md={8}><Box label="دهانه" unit="m" value={v.L} onChange={set('L')} /></Col>
            {udl ? <Col xs={24} md={8}><Box label="بار گسترده" unit="kN/m" value={v.w} onChange={set('w')} /></Col> : <Col xs={24} md={8}><Box label="بار متمرکز" unit="kN" value={v.P} onChange={set('P')} /></Col>}
            {kind === 'simple_point_a' && <Col xs={24} md={8}><Box label="فاصلهٔ بار" unit="m" value={v.a} onChange={set('a')} /></Col>}
            <Col xs={24} md={8}><Box label="مدول الاستیسیته" unit="GPa" value={v.E} onChange={set('E')} /></Col>
            <Col xs={24} md={8}><Box label="ممان اینرسی" unit="cm⁴" value={v.I} onChange={set('I')} /></Col>
          </Row>
          <Button type="primary" block loading={calc.busy} onClick={() => void calc.go()} style={{ marginTop: 12 }}>محاسبه</Button>
          {c && (
            <div style={{ marginTop: 8, fontSize: 12 }}>
              <div>فرمول لنگر: <span dir="ltr">{c.M_formula}</span></div>
              <div>فرمول برش: <span dir="ltr">{c.V_formula}</span></div>
            </div>
          )}
        </Card>
      </Col>
      <Col xs={24} lg={14}>
        <Card size="small" title="نتیجه">
          {!a ? (
            '«محاسبه» را بزنید.'
          ) : (
            <>
              <Flex gap={24} wrap>
                <Figure label="لنگر بیشینه" value={a.results.Mmax} unit="kN·m" />
                <Figure label="برش بیشینه" value={a.results.Vmax} unit="kN" />
                <Figure label="خیز بیشینه" value={a.results.dmax} unit="mm" />
              </Flex>
              <Diagram title="نمودار لنگر (kN·m)" xs={a.diagram.x} vs={a.diagram.moment} color={cssColor.info} />
              <Diagram title="نمودار برش (kN)" xs={a.diagram.x} vs={a.diagram.shear} color={cssColor.danger} />
            </>
          )}
        </Card>
      </Col>
    </Row>
  )
}

function CheckCard({ title, rows, check, limit }: { title: string, rows: [string, number | undefined, string][], check: DesignCheck, limit: number }) {
  const deflOk = deflectionPasses(check.defl, limit)
  const momentOk = momentPasses(check.ratio_M)
  return (
    <Card size="small" title={title}>
      <Table
        size="small"
        showHeader={false}
        pagination={false}
        rowKey={(r) => r[0]}
        dataSource={rows.filter((r) => r[1] != null)}
        columns={[
          { key: 'l', render: (_: unknown, r: (typeof rows)[number]) => r[0] },
          { key: 'v', render: (_: unknown, r: (typeof rows)[number]) => <span>{faNum(r[1])} <span style={{ fontSize: 12, color: cssColor.muted }}>{r[2]}</span></span> },
        ]}
      />
      <div style={{ marginTop: 8 }}>
        مقطع پیشنهادی: <strong>{check.section.name}</strong>{' '}
        <span style={{ fontSize: 12, color: cssColor.muted }}>{'Wx=' + faNum(check.section.Wx, 0) + ' cm³ · ' + faNum(check.section.w, 1) + ' kg/m'}</span>
      </div>
      <div style={deflOk ? undefined : { color: cssColor.danger }}>
        {'خیز: ' + faNum(check.defl) + ' mm ' + (deflOk ? '✓' : '— از حد مجاز بیشتر است')}
      </div>
      <div style={momentOk ? undefined : { color: cssColor.danger }}>
        {'نسبت لنگر: ' + faNum(check.ratio_M, 3) + ' ' + (momentOk ? '✓' : '— مقطع کافی نیست')}
      </div>
    </Card>
  )
}

const STEEL_DEFAULTS = { dead: 10, live: 8, span: 6, fy: 240, defl_limit: 360 }

function SteelTab({ projectId, cases }: { projectId: string, cases: BeamCase[] }) {
  const [kind, setKind] = useState(cases[0]?.kind ?? '')
  const [v, setV] = useState(STEEL_DEFAULTS)
  const calc = useCalc(() => api.runEstimateSteel<SteelAnswer>(projectId, kind, v))
  const set = (k: keyof typeof STEEL_DEFAULTS) => (n: number) => setV((o) => ({ ...o, [k]: n }))
  const a = calc.answer
  const unit = a?.load_unit ?? 'kN/m'
  return (
    <Row gutter={[12, 12]}>
      <Col xs={24} lg={9}>
        <Card size="small" title="ورودی">
          <Select value={kind} onChange={setKind} options={cases.map((x) => ({ value: x.kind, label: x.title }))} style={{ width: '100%', marginBottom: 12 }} />
          <Row gutter={[8, 8]}>
            <Col xs={24} md={12}><Box label="بار مرده" unit={unit} value={v.dead} onChange={set('dead')} /></Col>
            <Col xs={24} md={12}><Box label="بار زنده" unit={unit} value={v.live} onChange={set('live')} /></Col>
            <Col xs={24} md={12}><Box label="دهانه" unit="m" value={v.span} onChange={set('span')} /></Col>
            <Col xs={24} md={12}><Box label="تنش تسلیم Fy" unit="MPa" value={v.fy} onChange={set('fy')} /></Col>
            <Col xs={24} md={12}><Box label="حد خیز  L/" unit="-" value={v.defl_limit} onChange={set('defl_limit')} /></Col>
          </Row>
          <Button type="primary" block loading={calc.busy} onClick={() => void calc.go()} style={{ marginTop: 12 }}>طراحی</Button>
          {a && (
            <div style={{ marginTop: 8, fontSize: 12 }}>
              <div>حالت: {a.case_title}</div>
              <div>فرمول لنگر: <span dir="ltr">{a.M_formula}</span></div>
              <div>{'حد مجاز خیز: ' + faNum(a.defl_limit_mm) + ' mm  (L/' + faNum(a.defl_ratio, 0) + ')'}</div>
            </div>
          )}
        </Card>
      </Col>
      <Col xs={24} lg={15}>
        {!a ? (
          <Card size="small">«طراحی» را بزنید.</Card>
        ) : (
          <Row gutter={[12, 12]}>
            <Col xs={24} xl={12}>
              <CheckCard
                title="ASD — تنش مجاز"
                limit={a.defl_limit_mm}
                check={a.asd}
                rows={[['بار سرویس', a.asd.w, a.load_unit], ['لنگر طراحی', a.asd.M, 'kN·m'], ['برش طراحی', a.asd.V, 'kN'], ['تنش مجاز خمشی Fb', a.asd.Fb, 'MPa'], ['مدول مقطع لازم', a.asd.req, 'cm³']]}
              />
            </Col>
            <Col xs={24} xl={12}>
              <CheckCard
                title="LRFD — ضرایب بار"
                limit={a.defl_limit_mm}
                check={a.lrfd}
                rows={[['بار ضریب‌دار', a.lrfd.wu, a.load_unit], ['لنگر ضریب‌دار Mu', a.lrfd.Mu, 'kN·m'], ['برش ضریب‌دار Vu', a.lrfd.Vu, 'kN'], ['φMn لازم', a.lrfd.phiMn_req, 'cm³']]}
              />
            </Col>
          </Row>
        )}
      </Col>
    </Row>
  )
}

function OutputsTable({ outputs }: { outputs: CalcOutput[] }) {
  return (
    <Table
      size="small"
      pagination={false}
      rowKey={(o) => o.label}
      dataSource={outputs}
      style={{ marginTop: 8 }}
      columns={[
        { title: 'نتیجه', dataIndex: 'label' },
        { title: 'مقدار', key: 'v', render: (_: unknown, o: CalcOutput) => faNum(o.value) },
        { title: 'واحد', dataIndex: 'unit' },
      ]}
    />
  )
}

function CalcCard({ projectId, calc, kind }: { projectId: string, calc: Calc, kind: 'rule' | 'tool' }) {
  const [values, setValues] = useState(() => initialValues(calc.inputs))
  const run = useCalc(() =>
    kind === 'rule'
      ? api.runEstimateRule<{ outputs: CalcOutput[] }>(projectId, calc.key, values)
      : api.runEstimateTool<{ outputs: CalcOutput[] }>(projectId, calc.key, values),
  )
  const title = ((calc.icon ?? '') + ' ' + calc.title).trim()
  return (
    <Card size="small" title={title}>
      {calc.note && <div style={{ fontSize: 12, color: cssColor.muted, marginBottom: 8 }}>{calc.note}</div>}
      <Row gutter={[8, 8]}>
        {calc.inputs.map((i) =>
          i.type === 'choice' ? (
            <Col span={24} key={i.key}>
              <div style={{ fontSize: 12, marginBottom: 2 }}>
                {i.label} {i.unit ? <span style={{ color: cssColor.muted }}>({i.unit})</span> : null}
              </div>
              <Select
                style={{ width: '100%' }}
                value={values[i.sets ?? i.key]}
                onChange={(n) => setValues((o) => ({ ...o, [i.sets ?? i.key]: Number(n) }))}
                options={(i.options ?? []).map(([label, value]) => ({ value: Number(value), label }))}
                aria-label={i.label}
              />
            </Col>
          ) : (
            <Col span={12} key={i.key}>
              <Box label={i.label} unit={i.unit || undefined} value={values[i.key] ?? 0} onChange={(n) => setValues((o) => ({ ...o, [i.key]: n }))} />
            </Col>
          ),
        )}
      </Row>
      <Button type={kind === 'tool' ? 'primary' : 'default'} block loading={run.busy} onClick={() => void run.go()} style={{ marginTop: 12 }}>محاسبه</Button>
      {run.answer ? <OutputsTable outputs={run.answer.outputs} /> : kind === 'tool' ? <div style={{ marginTop: 8, color: cssColor.muted }}>ورودی‌ها را پر کنید و «محاسبه» را بزنید.</div> : null}
    </Card>
  )
}

function CalcGrid({ projectId, calcs, kind }: { projectId: string, calcs: Calc[], kind: 'rule' | 'tool' }) {
  return (
    <Row gutter={[12, 12]}>
      {calcs.map((c) => (
        <Col key={c.key} xs={24} lg={12} xxl={8}>
          <CalcCard projectId={projectId} calc={c} kind={kind} />
        </Col>
      ))}
    </Row>
  )
}

export function EstimateAnalysisPage() {
  const { projectId = '' } = useParams()
  const online = useOnline()
  if (!online) return <NeedsInternetBanner what="تحلیل و طراحی" />
  return <AnalysisContent projectId={projectId} />
}

function AnalysisContent({ projectId }: { projectId: string }) {
  const catalog = useQuery({ queryKey: ['estimate-catalog', projectId], queryFn: () => api.estimateCatalog<Catalog>(projectId) })
  const c = catalog.data
  if (!c) return <Card><Spin /></Card>
  return (
    <>
      <Alert type="warning" showIcon title="ابزارِ کمکی و مقدماتی" description="نتایج برای برآورد و کنترلِ سریع است. طراحی نهایی باید طبق مبحث ۱۰ و آیین‌نامه کنترل شود." style={{ marginBottom: 12 }} />
      <Tabs
        items={[
          { key: 'beam', label: 'تیرها', children: <BeamTab projectId={projectId} cases={c.beam_cases} /> },
          { key: 'steel', label: 'طراحی فولادی', children: <SteelTab projectId={projectId} cases={c.beam_cases} /> },
          { key: 'rules', label: 'فرمول‌های سرانگشتی', children: <CalcGrid projectId={projectId} calcs={c.rules} kind="rule" /> },
          { key: 'tools', label: 'ابزارهای فوری', children: <CalcGrid projectId={projectId} calcs={c.tools} kind="tool" /> },
        ]}
      />
    </>
  )
}

export default EstimateAnalysisPage
