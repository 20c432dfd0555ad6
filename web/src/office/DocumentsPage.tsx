// A project's versioned documents: the list, a pane with the versions and a new version,
// and the dialog that records a new document.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Form, Input, Modal, Space, Table, Tag, Typography, type TableColumnsType, type UploadFile } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDateTime } from '../shell/helpers'
import { openExternal } from '../shell/openExternal'
import { DetailPane, ListDetail, ListTable, useWideLayout } from '../shell/ui'
import { listOf } from '../accounts/records'
import { chosenFile, FileItem } from './FileItem'
import { splitTags, type DocumentVersion, type ProjectDocument } from './records'
import { uploadDocumentFile, type PutFile } from './upload'

interface CreateFields {
  title: string
  file?: UploadFile[]
  folder?: string
  tags?: string
}

interface VersionFields {
  file?: UploadFile[]
  note?: string
}

function useOpenVersion(projectId: string) {
  const { message } = App.useApp()
  return async (documentId: string, versionId: string) => {
    try {
      const answer = await api.docVersionUrl(projectId, documentId, versionId)
      await openExternal(answer.url)
    } catch (failure) {
      void message.error(errText(failure, 'باز‌کردنِ فایل ممکن نشد'))
    }
  }
}

function VersionsPane({ projectId, documentId, onClose, put }: { projectId: string, documentId: string, onClose: () => void, put?: PutFile }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const openVersion = useOpenVersion(projectId)
  const [form] = Form.useForm<VersionFields>()
  const [busy, setBusy] = useState(false)
  const doc = useQuery({
    queryKey: ['document', projectId, documentId],
    queryFn: () => api.getDocument<ProjectDocument>(projectId, documentId),
  })

  const add = async (fields: VersionFields) => {
    setBusy(true)
    try {
      const file = chosenFile(fields.file)
      const uploaded = await uploadDocumentFile(projectId, file, put)
      await api.addDocVersion(projectId, documentId, { media_key: uploaded.key, file_name: uploaded.file_name, note: fields.note })
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['document', projectId, documentId] }),
        queryClient.invalidateQueries({ queryKey: ['documents', projectId] }),
      ])
      form.resetFields()
      void message.success('نسخهٔ جدید افزوده شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا در افزودن نسخه'))
    } finally {
      setBusy(false)
    }
  }

  const columns: TableColumnsType<DocumentVersion> = [
    { title: 'نسخه', key: 'no', render: (_, v) => toPersianDigits(v.version_no) },
    { title: 'فایل', key: 'file', render: (_, v) => v.file_name || '—' },
    { title: 'یادداشت', key: 'note', render: (_, v) => v.note || '—' },
    { title: 'تاریخ', key: 'at', render: (_, v) => formatDateTime(v.created_at) },
    {
      key: 'open',
      render: (_, v) => (
        <Button type="link" size="small" onClick={() => void openVersion(documentId, v.id)}>
          باز کردن
        </Button>
      ),
    },
  ]

  return (
    <DetailPane title={'نسخه‌ها — ' + (doc.data?.title ?? '')} onClose={onClose} loading={doc.isLoading} width={720}>
      <Table<DocumentVersion>
        size="small"
        rowKey="id"
        pagination={false}
        columns={columns}
        dataSource={listOf<DocumentVersion>(doc.data?.versions)}
        scroll={{ x: 'max-content' }}
      />
      <Typography.Title level={5} style={{ marginTop: 16 }}>
        افزودن نسخهٔ جدید
      </Typography.Title>
      <Form form={form} layout="vertical" onFinish={(v) => void add(v)}>
        <FileItem />
        <Form.Item name="note" label="یادداشت">
          <Input />
        </Form.Item>
        <Button type="primary" htmlType="submit" loading={busy}>
          افزودن نسخه
        </Button>
      </Form>
    </DetailPane>
  )
}

export function DocumentsPage({ put }: { put?: PutFile }) {
  const { projectId = '' } = useParams()
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const wide = useWideLayout()
  const openVersion = useOpenVersion(projectId)
  const [selected, setSelected] = useState<string | null>(null)
  const [creating, setCreating] = useState(false)
  const [busy, setBusy] = useState(false)
  const [form] = Form.useForm<CreateFields>()
  const docs = useQuery({
    queryKey: ['documents', projectId],
    queryFn: () => api.listDocuments<ProjectDocument[]>(projectId),
    enabled: projectId !== '',
  })
  const rows = listOf<ProjectDocument>(docs.data)

  const create = async (fields: CreateFields) => {
    setBusy(true)
    try {
      const file = chosenFile(fields.file)
      const uploaded = await uploadDocumentFile(projectId, file, put)
      await api.createDocument(projectId, {
        title: fields.title,
        folder: fields.folder,
        tags: fields.tags,
        media_key: uploaded.key,
        file_name: uploaded.file_name,
      })
      await queryClient.invalidateQueries({ queryKey: ['documents', projectId] })
      setCreating(false)
      form.resetFields()
      void message.success('سند ثبت شد')
    } catch (failure) {
      void message.error(errText(failure, 'خطا یا نبودِ دسترسی برای ثبت'))
    } finally {
      setBusy(false)
    }
  }

  const columns: TableColumnsType<ProjectDocument> = [
    { title: 'عنوان', key: 'title', render: (_, d) => d.title },
    ...(wide
      ? []
      : [
          { title: 'پوشه', key: 'folder', render: (_: unknown, d: ProjectDocument) => d.folder || '—' },
          {
            title: 'برچسب‌ها',
            key: 'tags',
            render: (_: unknown, d: ProjectDocument) => {
              const tags = splitTags(d.tags)
              return tags.length ? tags.map((t, i) => <Tag key={i}>{t}</Tag>) : '—'
            },
          },
        ]),
    {
      title: 'آخرین نسخه',
      key: 'latest',
      render: (_, d) =>
        d.latest_version ? 'نسخهٔ ' + toPersianDigits(d.latest_version.version_no) + ' · ' + d.latest_version.file_name : '—',
    },
    ...(wide
      ? []
      : [
          {
            key: 'actions',
            render: (_: unknown, d: ProjectDocument) => (
              <Space size={4} onClick={(e) => e.stopPropagation()}>
                {d.latest_version && (
                  <Button type="link" size="small" onClick={() => void openVersion(d.id, d.latest_version!.id)}>
                    باز کردن
                  </Button>
                )}
                <Button size="small" onClick={() => setSelected(d.id)}>
                  نسخه‌ها
                </Button>
              </Space>
            ),
          },
        ]),
  ]

  const list = (
    <ListTable<ProjectDocument>
      loading={docs.isLoading}
      columns={columns}
      dataSource={rows}
      scroll={wide ? undefined : { x: 'max-content' }}
      selected={selected}
      onSelect={setSelected}
    />
  )

  return (
    <Card
      title="مدارک"
      extra={
        <Button type="primary" onClick={() => setCreating(true)}>
          افزودن سند
        </Button>
      }
    >
      <ListDetail
        list={list}
        ids={rows.map((d) => d.id)}
        selected={selected}
        onSelect={(id) => setSelected(id == null ? null : String(id))}
        placeholder="یک سند را انتخاب کنید"
        detail={
          selected ? (
            <VersionsPane key={selected} projectId={projectId} documentId={selected} onClose={() => setSelected(null)} put={put} />
          ) : null
        }
      />
      <Modal open={creating} title="ثبت سند جدید" footer={null} onCancel={() => setCreating(false)} forceRender>
        <Typography.Paragraph type="secondary" style={{ fontSize: 12 }}>
          فایل مستقیم به فضای ذخیره‌سازی می‌رود؛ اینجا فقط عنوان و فرادادهٔ آن ثبت می‌شود. پسوندهای مجاز: pdf، تصویر،
          word/excel، dwg، dxf و zip.
        </Typography.Paragraph>
        <Form form={form} layout="vertical" onFinish={(v) => void create(v)}>
          <Form.Item name="title" label="عنوان" rules={[{ required: true, message: 'عنوان را وارد کنید' }]}>
            <Input />
          </Form.Item>
          <FileItem />
          <Form.Item name="folder" label="پوشه">
            <Input placeholder="نقشه‌ها، نامه‌ها ..." />
          </Form.Item>
          <Form.Item name="tags" label="برچسب‌ها (با کاما)">
            <Input placeholder="سازه, معماری" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default DocumentsPage
