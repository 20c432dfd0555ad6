// One photo of the archive: its image through a signed address, its selection, report mark and deletion.
import { DeleteOutlined } from '@ant-design/icons'
import { App, Button, Card, Checkbox, Flex, Popconfirm, Spin, Typography } from 'antd'
import { useEffect, useRef, useState, type CSSProperties } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { formatDateTime } from '../shell/helpers'
import { photoUrlCache } from './photoUrlCache'
import { isInReport, type Photo } from './photoTypes'

export const IMAGE_HEIGHT = 120
export const PREVIEW_UNAVAILABLE = 'آفلاین — پیش‌نمایش در دسترس نیست'
export const DELETE_TITLE = 'این تصویر حذف شود؟'
export const DELETE_TEXT = 'از آرشیو و گزارش برداشته می‌شود.'
export const DELETED_TEXT = 'تصویر حذف شد'
export const DELETE_FAILED_LABEL = 'حذف تصویر انجام نشد'

export const TWO_LINES: CSSProperties = {
  display: '-webkit-box',
  WebkitLineClamp: 2,
  WebkitBoxOrient: 'vertical',
  overflow: 'hidden',
  overflowWrap: 'anywhere',
}

// One request per photo at a time: cards mounted twice, or side by side, share the answer.
const asking = new Map<string, Promise<string>>()

/** The photo's view address: the cached one while it is good, else a new one from the server. */
export function signedPhotoUrl(projectId: string, photoId: string): Promise<string> {
  const cached = photoUrlCache.get(photoId)
  if (cached !== null) return Promise.resolve(cached)
  let job = asking.get(photoId)
  if (!job) {
    job = api
      .photoUrl(projectId, photoId)
      .then((answer) => {
        const url = answer?.url
        if (typeof url !== 'string' || url === '') throw new Error('no address')
        photoUrlCache.set(photoId, url)
        return url
      })
      .finally(() => asking.delete(photoId))
    asking.set(photoId, job)
  }
  return job
}

/** The faint line under a description: stage and time, whichever are there. */
export function photoMeta(photo: Pick<Photo, 'stage' | 'taken_at'>): string {
  const parts: string[] = []
  if (photo.stage) parts.push(photo.stage)
  if (photo.taken_at) parts.push(formatDateTime(photo.taken_at))
  return parts.join(' · ')
}

function PhotoImage({ projectId, photo }: { projectId: string; photo: Photo }) {
  const [src, setSrc] = useState<string | null>(() => photoUrlCache.get(photo.id))
  const [unavailable, setUnavailable] = useState(false)
  const loadFailures = useRef(0)

  useEffect(() => {
    if (src !== null || unavailable) return
    let current = true
    signedPhotoUrl(projectId, photo.id).then(
      (url) => current && setSrc(url),
      () => current && setUnavailable(true),
    )
    return () => {
      current = false
    }
  }, [projectId, photo.id, src, unavailable])

  // an expired or revoked signature: one new address, then give up
  function onImageError(): void {
    photoUrlCache.remove(photo.id)
    loadFailures.current += 1
    if (loadFailures.current === 1) setSrc(null)
    else setUnavailable(true)
  }

  const box: CSSProperties = { height: IMAGE_HEIGHT, display: 'grid', placeItems: 'center', overflow: 'hidden' }
  if (unavailable) {
    return (
      <div style={box}>
        <Typography.Text type="secondary" style={{ fontSize: 12, padding: 8, textAlign: 'center' }}>
          {PREVIEW_UNAVAILABLE}
        </Typography.Text>
      </div>
    )
  }
  if (src === null) {
    return (
      <div style={box}>
        <Spin size="small" />
      </div>
    )
  }
  return (
    <img
      src={src}
      alt={photo.description ?? ''}
      onError={onImageError}
      style={{ width: '100%', height: IMAGE_HEIGHT, objectFit: 'cover', display: 'block' }}
    />
  )
}

export interface PhotoCardProps {
  projectId: string
  photo: Photo
  selected: boolean
  onSelect: (photoId: string, selected: boolean) => void
  onDeleted: (photoId: string) => void
  /** Reloads the list and the albums. */
  reload: () => Promise<void>
}

export function PhotoCard({ projectId, photo, selected, onSelect, onDeleted, reload }: PhotoCardProps) {
  const { message } = App.useApp()
  const [marking, setMarking] = useState<boolean | null>(null)
  const inReport = marking ?? isInReport(photo)
  const meta = photoMeta(photo)

  async function mark(next: boolean): Promise<void> {
    setMarking(next)
    try {
      await api.selectPhoto(projectId, photo.id, next)
      await reload()
    } catch (failure) {
      message.warning(errText(failure, 'خطا در انتخاب تصویر'))
    } finally {
      setMarking(null)
    }
  }

  async function remove(): Promise<void> {
    try {
      await api.deletePhoto(projectId, photo.id)
      message.success(DELETED_TEXT)
      onDeleted(photo.id)
      void reload()
    } catch (failure) {
      message.error(errText(failure, DELETE_FAILED_LABEL))
    }
  }

  return (
    <Card size="small" cover={<PhotoImage projectId={projectId} photo={photo} />} styles={{ body: { padding: 8 } }}>
      <Flex justify="space-between" align="center">
        <Checkbox
          aria-label="انتخاب تصویر"
          checked={selected}
          onChange={(e) => onSelect(photo.id, e.target.checked)}
        />
        <Popconfirm
          title={DELETE_TITLE}
          description={DELETE_TEXT}
          okText="حذف"
          okButtonProps={{ danger: true }}
          cancelText="انصراف"
          onConfirm={remove}
        >
          <Button type="text" size="small" danger aria-label="حذف تصویر" icon={<DeleteOutlined />} />
        </Popconfirm>
      </Flex>
      <div style={{ ...TWO_LINES, marginBlock: 4 }}>{photo.description ? photo.description : '—'}</div>
      {meta !== '' && (
        <Typography.Text type="secondary" style={{ fontSize: 12, display: 'block', marginBottom: 4 }}>
          {meta}
        </Typography.Text>
      )}
      <Checkbox checked={inReport} disabled={marking !== null} onChange={(e) => void mark(e.target.checked)}>
        در گزارش روزانه
      </Checkbox>
    </Card>
  )
}
