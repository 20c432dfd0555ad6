// The project's photo archive: queued and uploaded photos, capture, albums and the report marks.
import { CameraOutlined, CloudUploadOutlined, FolderOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Empty, Flex, Form, Input, Modal, Spin, Tag, Typography, theme } from 'antd'
import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { useOfflineList, useSyncStatus } from '../data/offlineHooks'
import { pendingPhotos } from '../data/offlineStore'
import { syncEngine } from '../data/sync'
import { pickFile } from '../shell/helpers'
import { OfflineBanner } from '../shell/ui'
import { AddToAlbumDialog, albumLabel, changedCount } from './AddToAlbumDialog'
import { AlbumsDialog } from './AlbumsDialog'
import { compressImage } from './compressImage'
import { formatBytes } from './formatBytes'
import { IMAGE_HEIGHT, PhotoCard, TWO_LINES } from './PhotoCard'
import { useAfterUploads } from './PhotoUploadButton'
import { rowsOf, type Album, type Photo } from './photoTypes'
import './PhotosPage.css'

export const OFFLINE_NOTE = 'تصاویرِ جدید روی همین دستگاه می‌مانند و با برگشتِ اینترنت آپلود می‌شوند.'
export const QUEUED_TEXT = 'در صفِ ارسال قرار گرفت'
export const SAVED_TEXT = 'تصویر ثبت شد'

function browserOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false
}

/** A photo still in the device's queue, with a local address for its stored image. */
export interface QueuedPhoto {
  id: string
  url: string
  description: string | null
}

/** The project's queued photos; their local addresses are released when replaced and on leaving. */
function useQueuedPhotos(projectId: string, pending: number): QueuedPhoto[] {
  const [queued, setQueued] = useState<QueuedPhoto[]>([])
  const made = useRef<string[]>([])

  useEffect(() => {
    if (projectId === '') return
    let current = true
    void pendingPhotos(projectId).then((entries) => {
      if (!current) return
      const next = entries.map((e) => ({ id: e.id, url: URL.createObjectURL(e.blob), description: e.description }))
      const old = made.current
      made.current = next.map((q) => q.url)
      setQueued(next)
      for (const url of old) URL.revokeObjectURL(url)
    })
    return () => {
      current = false
    }
  }, [projectId, pending])

  useEffect(
    () => () => {
      for (const url of made.current) URL.revokeObjectURL(url)
      made.current = []
    },
    [],
  )
  return queued
}

function QueuedCard({ photo }: { photo: QueuedPhoto }) {
  return (
    <Card
      size="small"
      styles={{ body: { padding: 8 } }}
      cover={
        <img
          src={photo.url}
          alt={photo.description ?? ''}
          style={{ width: '100%', height: IMAGE_HEIGHT, objectFit: 'cover', display: 'block' }}
        />
      }
    >
      <Tag color="warning" icon={<CloudUploadOutlined />}>
        در صف ارسال
      </Tag>
      <div style={{ ...TWO_LINES, marginTop: 4 }}>{photo.description ? photo.description : '—'}</div>
    </Card>
  )
}

export interface AlbumSelectionBarProps {
  projectId: string
  albums: readonly Album[]
  /** The album the archive shows, or null for all. */
  albumId: string | null
  selected: readonly string[]
  onClear: () => void
  /** The selection was moved: clears it and reloads the list and the albums. */
  onMoved: () => void
}

export function AlbumSelectionBar({ projectId, albums, albumId, selected, onClear, onMoved }: AlbumSelectionBarProps) {
  const { message } = App.useApp()
  const [adding, setAdding] = useState(false)
  const [removing, setRemoving] = useState(false)

  async function takeOut(): Promise<void> {
    if (albumId === null || removing) return
    setRemoving(true)
    try {
      const answer = await api.setAlbumPhotos(projectId, albumId, selected, false)
      message.success(toPersianDigits(changedCount(answer)) + ' تصویر از آلبوم برداشته شد')
      onMoved()
    } catch (failure) {
      message.error(errText(failure, 'برداشتن از آلبوم انجام نشد'))
    } finally {
      setRemoving(false)
    }
  }

  return (
    <Flex wrap gap={8} align="center" style={{ marginBottom: 12 }} data-testid="album-selection-bar">
      <Typography.Text strong>{toPersianDigits(selected.length) + ' تصویر انتخاب شده'}</Typography.Text>
      <Button size="small" type="primary" icon={<FolderOutlined />} onClick={() => setAdding(true)}>
        افزودن به آلبوم
      </Button>
      {albumId !== null && (
        <Button size="small" loading={removing} onClick={() => void takeOut()}>
          برداشتن از این آلبوم
        </Button>
      )}
      <Button size="small" onClick={onClear}>
        لغو انتخاب
      </Button>
      <AddToAlbumDialog
        open={adding}
        projectId={projectId}
        albums={albums}
        photoIds={selected}
        onClose={() => setAdding(false)}
        onDone={onMoved}
      />
    </Flex>
  )
}

interface CaptureFields {
  description?: string
  stage?: string
}

interface CaptureFormProps {
  projectId: string
  /** Whether the capture can only wait in the queue, read when it ends. */
  offline: () => boolean
  onSaved: () => void
}

function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files')
}

/** The capture dialog's content; mounted afresh at every opening, so a closed dialog forgets its image. */
function CaptureForm({ projectId, offline, onSaved }: CaptureFormProps) {
  const { message } = App.useApp()
  const { token } = theme.useToken()
  const [form] = Form.useForm<CaptureFields>()
  const picker = useRef<HTMLInputElement>(null)
  const [image, setImage] = useState<File | null>(null)
  const [preview, setPreview] = useState<string | null>(null)
  const [reading, setReading] = useState(false)
  const [dragging, setDragging] = useState(false)
  const [saving, setSaving] = useState(false)
  const savingRef = useRef(false)

  useEffect(() => {
    if (image === null) {
      setPreview(null)
      return
    }
    const url = URL.createObjectURL(image)
    setPreview(url)
    return () => URL.revokeObjectURL(url)
  }, [image])

  async function take(file: File): Promise<void> {
    setReading(true)
    try {
      const result = await compressImage(file)
      setImage(new File([result.blob], file.name, { type: result.blob.type }))
      if (result.compressed) {
        message.success('فشرده شد: ' + formatBytes(result.originalBytes) + ' → ' + formatBytes(result.blob.size))
      }
    } catch {
      message.error('خواندن تصویر ممکن نشد')
    } finally {
      setReading(false)
    }
  }

  function onDrop(event: DragEvent<HTMLDivElement>): void {
    event.preventDefault()
    setDragging(false)
    const file = pickFile(event.dataTransfer.files, 'image/*')
    if (file === null) message.error('فقط فایل تصویری بکشید')
    else void take(file)
  }

  async function submit(values: CaptureFields): Promise<void> {
    if (image === null) {
      message.error('ابتدا یک تصویر انتخاب کنید')
      return
    }
    if (savingRef.current) return
    savingRef.current = true
    setSaving(true)
    try {
      const stage = values.stage?.trim()
      await syncEngine.capturePhoto({
        projectId,
        blob: image,
        description: values.description?.trim() ?? '',
        stage: stage ? stage : null,
      })
      message.success(offline() ? QUEUED_TEXT : SAVED_TEXT)
      onSaved()
    } catch {
      // nothing was queued: the dialog keeps its image for another try
      message.error('ثبت تصویر ممکن نشد')
    } finally {
      savingRef.current = false
      setSaving(false)
    }
  }

  const choose = () => picker.current?.click()

  return (
    <div
      data-testid="capture-area"
      onDragOver={(e) => {
        if (!hasFiles(e)) return
        e.preventDefault()
        setDragging(true)
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false)
      }}
      onDrop={onDrop}
    >
      <input
        ref={picker}
        type="file"
        accept="image/*"
        capture="environment"
        hidden
        data-testid="capture-input"
        onChange={(e) => {
          const file = e.target.files?.[0]
          e.target.value = ''
          if (file) void take(file)
        }}
      />
      {image === null ? (
        <Button
          block
          size="large"
          icon={<CameraOutlined />}
          loading={reading}
          onClick={choose}
          style={{
            height: 120,
            marginBottom: 16,
            ...(dragging ? { borderStyle: 'dashed', borderColor: token.colorPrimary } : {}),
          }}
        >
          {dragging ? 'تصویر را رها کنید' : 'انتخاب یا گرفتن عکس'}
        </Button>
      ) : (
        <div style={{ marginBottom: 16 }}>
          {preview !== null && (
            <img
              src={preview}
              alt=""
              style={{ width: '100%', maxHeight: 260, objectFit: 'contain', display: 'block', marginBottom: 8 }}
            />
          )}
          <Flex justify="space-between" align="center">
            <Button loading={reading} onClick={choose}>
              تغییر تصویر
            </Button>
            <Typography.Text type="secondary">{formatBytes(image.size)}</Typography.Text>
          </Flex>
        </div>
      )}
      <Form<CaptureFields> form={form} layout="vertical" requiredMark={false} onFinish={(v) => void submit(v)}>
        <Form.Item
          label="توضیح"
          name="description"
          rules={[{ required: true, whitespace: true, message: 'توضیح را وارد کنید' }]}
        >
          <Input placeholder="آرماتوربندی سقف دوم، بلوک B" />
        </Form.Item>
        <Form.Item label="مرحلهٔ اجرا" name="stage">
          <Input placeholder="فونداسیون، اسکلت ..." />
        </Form.Item>
        <Button type="primary" htmlType="submit" block disabled={image === null} loading={saving}>
          ثبت
        </Button>
      </Form>
    </div>
  )
}

export function PhotosPage() {
  const projectId = useParams().projectId ?? ''
  const queryClient = useQueryClient()
  const [albumId, setAlbumId] = useState<string | null>(null)
  const [selected, setSelected] = useState<string[]>([])
  const [captureOpen, setCaptureOpen] = useState(false)
  const [albumsOpen, setAlbumsOpen] = useState(false)

  const list = useOfflineList<Photo>({
    projectId,
    entity: 'photo',
    queryKey: ['photos', projectId, albumId ?? 'all'],
    fetcher: () => api.listPhotos<Photo[]>(projectId, albumId === null ? undefined : { album_id: albumId }),
  })
  const albumsQuery = useQuery({
    queryKey: ['photo-albums', projectId],
    queryFn: () => api.listAlbums<Album[]>(projectId),
    enabled: projectId !== '',
  })
  const albums = rowsOf<Album>(albumsQuery.data)
  const { pending } = useSyncStatus()
  const queued = useQueuedPhotos(projectId, pending)
  const offlineRef = useRef(list.offline)
  offlineRef.current = list.offline

  const { reload: reloadList } = list
  const reload = useCallback(async () => {
    await Promise.all([reloadList(), queryClient.invalidateQueries({ queryKey: ['photo-albums', projectId] })])
  }, [reloadList, queryClient, projectId])
  // online, an uploaded photo leaves the queue before the server list has it: ask the list again
  useAfterUploads(() => void reloadList())

  function chooseAlbum(next: string | null): void {
    setAlbumId(next)
    setSelected([])
  }

  function select(photoId: string, on: boolean): void {
    setSelected((ids) => (on ? (ids.includes(photoId) ? ids : [...ids, photoId]) : ids.filter((id) => id !== photoId)))
  }

  const rows = list.rows
  let content
  if (list.loading && rows.length === 0 && queued.length === 0) {
    content = <Spin style={{ display: 'block', margin: 24 }} />
  } else if (rows.length === 0 && queued.length === 0) {
    content = <Empty description="هنوز تصویری ثبت نشده است" />
  } else {
    content = (
      <div className="photo-grid" data-testid="photo-grid">
        {queued.map((photo) => (
          <QueuedCard key={'q:' + photo.id} photo={photo} />
        ))}
        {rows.map((photo) => (
          <PhotoCard
            key={photo.id}
            projectId={projectId}
            photo={photo}
            selected={selected.includes(photo.id)}
            onSelect={select}
            onDeleted={(id) => setSelected((ids) => ids.filter((x) => x !== id))}
            reload={reload}
          />
        ))}
      </div>
    )
  }

  return (
    <>
      {list.offline && <OfflineBanner note={OFFLINE_NOTE} />}
      <Card
        title="آرشیو تصاویر"
        extra={
          <Button type="primary" icon={<CameraOutlined />} onClick={() => setCaptureOpen(true)}>
            افزودن تصویر
          </Button>
        }
      >
        <Flex wrap gap={8} align="center" style={{ marginBottom: 12 }}>
          <Tag.CheckableTag checked={albumId === null} onChange={() => chooseAlbum(null)}>
            همه
          </Tag.CheckableTag>
          {albums.map((album) => {
            const id = String(album.id)
            return (
              <Tag.CheckableTag
                key={id}
                checked={albumId === id}
                onChange={() => chooseAlbum(albumId === id ? null : id)}
              >
                {albumLabel(album)}
              </Tag.CheckableTag>
            )
          })}
          <Button type="link" size="small" icon={<FolderOutlined />} onClick={() => setAlbumsOpen(true)}>
            مدیریت آلبوم‌ها
          </Button>
        </Flex>
        {selected.length > 0 && (
          <AlbumSelectionBar
            projectId={projectId}
            albums={albums}
            albumId={albumId}
            selected={selected}
            onClear={() => setSelected([])}
            onMoved={() => {
              setSelected([])
              void reload()
            }}
          />
        )}
        {content}
      </Card>

      <Modal open={captureOpen} title="ثبت تصویر" footer={null} destroyOnHidden onCancel={() => setCaptureOpen(false)}>
        <CaptureForm
          projectId={projectId}
          // a list still showing the server's rows after the network dropped is offline too: the photo waits
          offline={() => offlineRef.current || !browserOnline()}
          onSaved={() => {
            setCaptureOpen(false)
            void list.reload()
          }}
        />
      </Modal>
      <AlbumsDialog
        open={albumsOpen}
        projectId={projectId}
        albums={albums}
        onClose={() => setAlbumsOpen(false)}
        onChanged={() => void reload()}
      />
    </>
  )
}

export default PhotosPage
