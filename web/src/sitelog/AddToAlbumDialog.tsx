// Puts the chosen photos into an album: one of the project's, or a new one made on the spot.
import { useQueryClient } from '@tanstack/react-query'
import { App, Flex, Input, Modal, Select, Typography } from 'antd'
import { useRef, useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import type { Album } from './photoTypes'

export const NEW_ALBUM_PLACEHOLDER = 'نامِ آلبوم تازه — مثلاً «تیرریزی سقف اول»'
export const NO_ALBUM_TEXT = 'آلبومی انتخاب نشده است'

export function albumLabel(album: Pick<Album, 'name' | 'photo_count'>): string {
  return `${album.name} (${toPersianDigits(album.photo_count ?? 0)})`
}

/** The count of an album change's answer; an answer without one changed nothing known. */
export function changedCount(answer: unknown): number {
  const changed = (answer as { changed?: unknown } | null | undefined)?.changed
  return typeof changed === 'number' && Number.isFinite(changed) ? changed : 0
}

function createdId(answer: unknown): string {
  const id = (answer as { id?: unknown } | null | undefined)?.id
  if ((typeof id === 'string' && id !== '') || typeof id === 'number') return String(id)
  throw new Error(NO_ALBUM_TEXT)
}

export interface AddToAlbumDialogProps {
  open: boolean
  projectId: string
  albums: readonly Album[]
  photoIds: readonly string[]
  onClose: () => void
  /** Runs after the photos were added. */
  onDone: () => void
}

export function AddToAlbumDialog({ open, projectId, albums, photoIds, onClose, onDone }: AddToAlbumDialogProps) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [albumId, setAlbumId] = useState<string | null>(null)
  const [name, setName] = useState('')
  const [saving, setSaving] = useState(false)
  const savingRef = useRef(false)

  async function add(): Promise<void> {
    if (savingRef.current) return
    const typed = name.trim()
    if (typed === '' && albumId === null) {
      message.error(NO_ALBUM_TEXT)
      return
    }
    savingRef.current = true
    setSaving(true)
    try {
      let target = albumId
      if (typed !== '') {
        target = createdId(await api.createAlbum(projectId, typed))
        // the album stays even if adding fails below: offer it, so a second try does not make another
        setAlbumId(target)
        setName('')
        void queryClient.invalidateQueries({ queryKey: ['photo-albums', projectId] })
      }
      const answer = await api.setAlbumPhotos(projectId, target!, photoIds, true)
      message.success(toPersianDigits(changedCount(answer)) + ' تصویر به آلبوم اضافه شد')
      setAlbumId(null)
      setName('')
      onClose()
      onDone()
    } catch (failure) {
      message.error(errText(failure, 'افزودن به آلبوم انجام نشد'))
    } finally {
      savingRef.current = false
      setSaving(false)
    }
  }

  return (
    <Modal
      open={open}
      title={'افزودن ' + toPersianDigits(photoIds.length) + ' تصویر به آلبوم'}
      okText="افزودن"
      cancelText="انصراف"
      confirmLoading={saving}
      onOk={() => void add()}
      onCancel={onClose}
    >
      <Flex vertical gap={8}>
        <Select<string>
          allowClear
          aria-label="آلبومِ موجود"
          placeholder="آلبومِ موجود"
          value={albumId ?? undefined}
          options={albums.map((a) => ({ value: String(a.id), label: albumLabel(a) }))}
          onChange={(value) => {
            setAlbumId(value ?? null)
            if (value) setName('')
          }}
        />
        <Typography.Text type="secondary" style={{ textAlign: 'center' }}>
          یا
        </Typography.Text>
        <Input
          aria-label="نامِ آلبوم تازه"
          placeholder={NEW_ALBUM_PLACEHOLDER}
          value={name}
          onChange={(e) => {
            setName(e.target.value)
            if (e.target.value !== '') setAlbumId(null)
          }}
          onPressEnter={() => void add()}
        />
      </Flex>
    </Modal>
  )
}
