// The project's own forms: the list, the builder, the fill dialog and the answers dialog.
import { DeleteOutlined, PlusOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Checkbox, Flex, Form, Input, Modal, Select, Space, Table, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { NumberField, numberFieldRule } from '../shell/ui'
import { listOf } from '../accounts/records'
import {
  answerCell,
  answersToData,
  FORM_FIELD_TYPES,
  rowsToFields,
  type BuilderRow,
  type FormDefinition,
  type FormField,
  type FormSubmission,
} from './forms'

interface InputProps {
  value?: unknown
  onChange?: (value: unknown) => void
  id?: string
}

/** The input of one field that is not a checkbox; an unknown type gets the text input. */
export function FieldInput(field: FormField, props: InputProps) {
  const { value, onChange, id } = props
  if (field.type === 'number') {
    return (
      <NumberField
        id={id}
        aria-label={field.label}
        value={typeof value === 'number' ? value : null}
        onChange={(v) => onChange?.(v)}
        style={{ width: '100%' }}
      />
    )
  }
  if (field.type === 'select') {
    return (
      <Select
        id={id}
        aria-label={field.label}
        value={value as string | undefined}
        onChange={(v) => onChange?.(v)}
        options={(field.options ?? []).map((o) => ({ value: o, label: o }))}
      />
    )
  }
  return (
    <Input
      id={id}
      aria-label={field.label}
      value={(value as string | undefined) ?? ''}
      onChange={(e) => onChange?.(e.target.value)}
      placeholder={field.type === 'date' ? 'YYYY-MM-DD' : undefined}
    />
  )
}

function FieldControl({ field, ...props }: InputProps & { field: FormField }) {
  return FieldInput(field, props)
}

function BuilderDialog({ projectId, open, onClose }: { projectId: string, open: boolean, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<{ name: string, fields: BuilderRow[] }>()
  const [busy, setBusy] = useState(false)
  const save = async (values: { name: string, fields?: BuilderRow[] }) => {
    setBusy(true)
    try {
      await api.createForm(projectId, { name: values.name, fields: rowsToFields(values.fields ?? []) })
      await queryClient.invalidateQueries({ queryKey: ['forms', projectId] })
      onClose()
      form.resetFields()
      void message.success('فرم ساخته شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا در ساخت فرم'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal open={open} title="ساخت فرم جدید" footer={null} onCancel={onClose} forceRender width={720}>
      <Form form={form} layout="vertical" onFinish={(v) => void save(v)}>
        <Form.Item name="name" label="نام فرم" rules={[{ required: true, message: 'نام را وارد کنید' }]}>
          <Input placeholder="فرم بازرسی روزانه" />
        </Form.Item>
        <Form.List
          name="fields"
          rules={[
            {
              validator: async (_, rows?: BuilderRow[]) => {
                if (!rows || rows.length === 0) throw new Error('حداقل یک فیلد اضافه کنید')
              },
            },
          ]}
        >
          {(rows, { add, remove }, { errors }) => (
            <>
              {rows.map((row) => (
                <Flex
                  key={row.key}
                  gap={8}
                  wrap
                  align="baseline"
                  data-testid="builder-row"
                  style={{ border: '1px solid ' + cssColor.line, borderRadius: 8, padding: '8px 8px 0', marginBottom: 8 }}
                >
                  <Form.Item name={[row.name, 'label']} rules={[{ required: true, message: 'عنوان' }]} style={{ flex: '2 1 160px' }}>
                    <Input placeholder="عنوان فیلد" aria-label="عنوان فیلد" />
                  </Form.Item>
                  <Form.Item name={[row.name, 'type']} initialValue="text" style={{ flex: '1 1 110px' }}>
                    <Select aria-label="نوع فیلد" options={FORM_FIELD_TYPES.map((t) => ({ value: t.code, label: t.label }))} />
                  </Form.Item>
                  <Form.Item noStyle shouldUpdate>
                    {() =>
                      form.getFieldValue(['fields', row.name, 'type']) === 'select' ? (
                        <Form.Item
                          name={[row.name, 'options']}
                          rules={[{ required: true, message: 'گزینه‌ها' }]}
                          style={{ flex: '2 1 160px' }}
                        >
                          <Input placeholder="گزینه‌ها (با کاما)" aria-label="گزینه‌ها" />
                        </Form.Item>
                      ) : null
                    }
                  </Form.Item>
                  <Form.Item name={[row.name, 'required']} valuePropName="checked" initialValue={false}>
                    <Checkbox>الزامی</Checkbox>
                  </Form.Item>
                  <Button type="text" danger icon={<DeleteOutlined />} aria-label="حذف فیلد" onClick={() => remove(row.name)} />
                </Flex>
              ))}
              <Form.Item>
                <Button type="dashed" block icon={<PlusOutlined />} onClick={() => add()}>
                  افزودن فیلد
                </Button>
                <Form.ErrorList errors={errors} />
              </Form.Item>
            </>
          )}
        </Form.List>
        <Button type="primary" htmlType="submit" block loading={busy}>
          ساخت فرم
        </Button>
      </Form>
    </Modal>
  )
}

function FillDialog({ projectId, definition, onClose }: { projectId: string, definition: FormDefinition, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<Record<string, unknown>>()
  const [busy, setBusy] = useState(false)
  const send = async (answers: Record<string, unknown>) => {
    setBusy(true)
    try {
      await api.submitForm(projectId, definition.id, answersToData(definition.fields, answers))
      await queryClient.invalidateQueries({ queryKey: ['submissions', projectId] })
      form.resetFields()
      onClose()
      void message.success('پاسخ ثبت شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا در ثبت پاسخ'))
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal open title={definition.name} footer={null} onCancel={onClose}>
      <Form form={form} layout="vertical" onFinish={(v) => void send(v)}>
        {definition.fields.map((f) => {
          const rules = [
            ...(f.required ? [{ required: true, message: '«' + f.label + '» الزامی است' }] : []),
            ...(f.type === 'number' ? [numberFieldRule] : []),
          ]
          return f.type === 'checkbox' ? (
            <Form.Item key={f.key} name={f.key} valuePropName="checked" rules={rules}>
              <Checkbox>{f.label}</Checkbox>
            </Form.Item>
          ) : (
            <Form.Item key={f.key} name={f.key} label={f.label} rules={rules}>
              <FieldControl field={f} />
            </Form.Item>
          )
        })}
        <Button type="primary" htmlType="submit" block loading={busy}>
          ثبت پاسخ
        </Button>
      </Form>
    </Modal>
  )
}

function AnswersDialog({ projectId, definition, onClose }: { projectId: string, definition: FormDefinition, onClose: () => void }) {
  const submissions = useQuery({
    queryKey: ['submissions', projectId, definition.id],
    queryFn: () => api.listSubmissions<FormSubmission[]>(projectId, definition.id),
  })
  const rows = listOf<FormSubmission>(submissions.data)
  const columns: TableColumnsType<FormSubmission> = [
    ...definition.fields.map((f) => ({
      title: f.label,
      key: f.key,
      render: (_: unknown, s: FormSubmission) => answerCell(s.data?.[f.key]),
    })),
    { title: 'زمان ثبت', key: 'at', render: (_, s) => formatDateTime(s.created_at) },
  ]
  return (
    <Modal open title={'پاسخ‌ها — ' + definition.name} footer={null} onCancel={onClose} width={860}>
      {rows.length === 0 ? (
        <Typography.Text type="secondary">هنوز پاسخی ثبت نشده است.</Typography.Text>
      ) : (
        <Table<FormSubmission> rowKey="id" size="small" pagination={false} columns={columns} dataSource={rows} scroll={{ x: 'max-content' }} />
      )}
    </Modal>
  )
}

export function FormsPage() {
  const { projectId = '' } = useParams()
  const [building, setBuilding] = useState(false)
  const [filling, setFilling] = useState<FormDefinition | null>(null)
  const [reading, setReading] = useState<FormDefinition | null>(null)
  const [round, setRound] = useState(0)
  const forms = useQuery({
    queryKey: ['forms', projectId],
    queryFn: () => api.listForms<FormDefinition[]>(projectId),
    enabled: projectId !== '',
  })
  const columns: TableColumnsType<FormDefinition> = [
    { title: 'نام فرم', key: 'name', render: (_, f) => f.name },
    { title: 'تعداد فیلد', key: 'count', render: (_, f) => toPersianDigits(listOf<FormField>(f.fields).length) },
    {
      key: 'actions',
      render: (_, f) => (
        <Space size={4}>
          <Button
            type="primary"
            size="small"
            onClick={() => {
              setRound((n) => n + 1)
              setFilling(f)
            }}
          >
            پر کردن
          </Button>
          <Button size="small" onClick={() => setReading(f)}>
            پاسخ‌ها
          </Button>
        </Space>
      ),
    },
  ]
  return (
    <Card
      title="فرم‌ها"
      extra={
        <Button type="primary" onClick={() => setBuilding(true)}>
          فرم جدید
        </Button>
      }
    >
      <Table<FormDefinition>
        rowKey="id"
        size="small"
        loading={forms.isLoading}
        pagination={false}
        columns={columns}
        dataSource={listOf<FormDefinition>(forms.data)}
        scroll={{ x: 'max-content' }}
      />
      <BuilderDialog projectId={projectId} open={building} onClose={() => setBuilding(false)} />
      {filling && <FillDialog key={round} projectId={projectId} definition={filling} onClose={() => setFilling(null)} />}
      {reading && <AnswersDialog key={reading.id} projectId={projectId} definition={reading} onClose={() => setReading(null)} />}
    </Card>
  )
}

export default FormsPage
