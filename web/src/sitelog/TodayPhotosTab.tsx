// Today's photos on the daily report page: their report mark, selection, deletion, albums and new uploads.
import { DeleteOutlined, FolderAddOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Checkbox, Empty, Flex, Image, Popconfirm, Tag, Typography } from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDate, localToday } from '../shell/helpers'
import { AddToAlbumDialog } from './AddToAlbumDialog'
import { DELETED_TEXT, DELETE_FAILED_LABEL, DELETE_TEXT, DELETE_TITLE } from './PhotoCard'
import { PhotoUploadButton, useAfterUploads } from './PhotoUploadButton'
import { isInReport, rowsOf, type Album, type Photo } from './photoTypes'

const THUMB = 110

export function todayCountText(photos: readonly Photo[]): string {
  const marked = photos.filter(isInReport).length
  return `${toPersianDigits(photos.length)} تصویر · ${toPersianDigits(marked)} تای آن در گزارش`
}

interface ThumbProps {
  projectId: string
  photo: Photo
  selected: boolean
  onSelect: (photoId: string, selected: boolean) => void
  deleting: boolean
  onDelete: (photo: Photo) => Promise<void>
}

export function TodayPhotoThumb({ projectId, photo, selected, onSelect, deleting, onDelete }: ThumbProps) {
  const address = useQuery({
    queryKey: ['photo-url', projectId, photo.id],
    queryFn: () => api.photoUrl(projectId, photo.id),
  })
  // a signature that expired while the tab stayed open gets one new address
  const retried = useRef(false)
  const url = address.data?.url

  return (
    <div style={{ position: 'relative', width: THUMB, height: THUMB }}>
      {typeof url === 'string' && url !== '' ? (
        <Image
          src={url}
          alt={photo.description ?? ''}
          width={THUMB}
          height={THUMB}
          style={{ objectFit: 'cover', borderRadius: 8 }}
          onError={() => {
            if (retried.current) return
            retried.current = true
            void address.refetch()
          }}
        />
      ) : (
        <div style={{ width: THUMB, height: THUMB, borderRadius: 8, background: 'rgba(0,0,0,0.06)' }} />
      )}
      <Checkbox
        aria-label="انتخاب تصویر"
        checked={selected}
        onChange={(e) => onSelect(photo.id, e.target.checked)}
        style={{ position: 'absolute', top: 4, insetInlineStart: 6 }}
      />
      <Popconfirm
        title={DELETE_TITLE}
        description={DELETE_TEXT}
        okText="حذف"
        okButtonProps={{ danger: true }}
        cancelText="انصراف"
        onConfirm={() => onDelete(photo)}
      >
        <Button
          size="small"
          danger
          aria-label="حذف تصویر"
          icon={<DeleteOutlined />}
          loading={deleting}
          style={{ position: 'absolute', top: 4, insetInlineEnd: 4 }}
        />
      </Popconfirm>
      {isInReport(photo) && (
        <Tag color="blue" style={{ position: 'absolute', bottom: 4, insetInlineStart: 4, margin: 0 }}>
          در گزارش
        </Tag>
      )}
    </div>
  )
}

export function TodayPhotosTab() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const today = localToday()

  const photos = useQuery({
    queryKey: ['photos', projectId, today],
    queryFn: () => api.listPhotos<Photo[]>(projectId, { day: today }),
    enabled: projectId !== '',
  })
  const albums = useQuery({
    queryKey: ['photo-albums', projectId],
    queryFn: () => api.listAlbums<Album[]>(projectId),
    enabled: projectId !== '',
  })
  const rows = rowsOf<Photo>(photos.data)
  const [selected, setSelected] = useState<string[]>([])
  const [albumOpen, setAlbumOpen] = useState(false)
  const [deleting, setDeleting] = useState(false)

  const refetchList = () => void photos.refetch()
  useAfterUploads(refetchList)

  function select(photoId: string, on: boolean): void {
    setSelected((ids) => (on ? (ids.includes(photoId) ? ids : [...ids, photoId]) : ids.filter((id) => id !== photoId)))
  }

  async function remove(photo: Photo): Promise<void> {
    if (deleting) return
    setDeleting(true)
    try {
      await api.deletePhoto(projectId, photo.id)
      setSelected((ids) => ids.filter((id) => id !== photo.id))
      refetchList()
      message.success(DELETED_TEXT)
    } catch (failure) {
      message.error(errText(failure, DELETE_FAILED_LABEL))
    } finally {
      setDeleting(false)
    }
  }

  return (
    <Card
      title={'تصاویر روز جاری — ' + formatDate(today)}
      extra={
        <Flex gap={8} wrap>
          {selected.length > 0 && (
            <Button icon={<FolderAddOutlined />} onClick={() => setAlbumOpen(true)}>
              {'افزودن ' + toPersianDigits(selected.length) + ' تصویر به آلبوم'}
            </Button>
          )}
          <PhotoUploadButton projectId={projectId} day={today} onDone={refetchList} />
        </Flex>
      }
    >
      {photos.isLoading ? null : rows.length === 0 ? (
        <Empty description="برای امروز تصویری ثبت نشده است" />
      ) : (
        <>
          <Typography.Text type="secondary" style={{ display: 'block', marginBottom: 8 }}>
            {todayCountText(rows)}
          </Typography.Text>
          <Image.PreviewGroup>
            <Flex wrap gap={10}>
              {rows.map((photo) => (
                <TodayPhotoThumb
                  key={photo.id}
                  projectId={projectId}
                  photo={photo}
                  selected={selected.includes(photo.id)}
                  onSelect={select}
                  deleting={deleting}
                  onDelete={remove}
                />
              ))}
            </Flex>
          </Image.PreviewGroup>
        </>
      )}
      <AddToAlbumDialog
        open={albumOpen}
        projectId={projectId}
        albums={rowsOf<Album>(albums.data)}
        photoIds={selected}
        onClose={() => setAlbumOpen(false)}
        onDone={() => {
          setSelected([])
          void queryClient.invalidateQueries({ queryKey: ['photo-albums', projectId] })
        }}
      />
    </Card>
  )
}
