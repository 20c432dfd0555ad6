// The project's photo albums: make, rename and delete them. Deleting an album keeps its photos.
import { DeleteOutlined } from '@ant-design/icons'
import { App, Button, Flex, Input, Modal, Popconfirm, Typography } from 'antd'
import { useState } from 'react'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { NEW_ALBUM_PLACEHOLDER, albumLabel } from './AddToAlbumDialog'
import type { Album } from './photoTypes'

/** The name to send for an in-place edit, or null when nothing would change. */
export function renamedTo(current: string, typed: string): string | null {
  const name = typed.trim()
  return name === '' || name === current ? null : name
}

export interface AlbumsDialogProps {
  open: boolean
  projectId: string
  albums: readonly Album[]
  onClose: () => void
  /** Reloads the albums and the archive list. */
  onChanged: () => void
}

export function AlbumsDialog({ open, projectId, albums, onClose, onChanged }: AlbumsDialogProps) {
  const { message } = App.useApp()
  const [name, setName] = useState('')
  const [creating, setCreating] = useState(false)

  async function create(): Promise<void> {
    const typed = name.trim()
    if (typed === '' || creating) return
    setCreating(true)
    try {
      await api.createAlbum(projectId, typed)
      setName('')
      message.success('آلبوم ساخته شد')
      onChanged()
    } catch (failure) {
      message.error(errText(failure, 'ساختِ آلبوم انجام نشد'))
    } finally {
      setCreating(false)
    }
  }

  async function rename(album: Album, typed: string): Promise<void> {
    const next = renamedTo(album.name, typed)
    if (next === null) return
    try {
      await api.renameAlbum(projectId, album.id, next)
      message.success('نام آلبوم عوض شد')
      onChanged()
    } catch (failure) {
      message.error(errText(failure, 'تغییر نام انجام نشد'))
    }
  }

  async function remove(album: Album): Promise<void> {
    try {
      await api.deleteAlbum(projectId, album.id)
      message.success('آلبوم حذف شد')
      onChanged()
    } catch (failure) {
      message.error(errText(failure, 'حذف آلبوم انجام نشد'))
    }
  }

  return (
    <Modal open={open} title="آلبوم‌های تصاویر" footer={null} onCancel={onClose}>
      <Flex gap={8} style={{ marginBottom: 12 }}>
        <Input
          aria-label="نامِ آلبوم تازه"
          placeholder={NEW_ALBUM_PLACEHOLDER}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onPressEnter={() => void create()}
        />
        <Button type="primary" disabled={name.trim() === ''} loading={creating} onClick={() => void create()}>
          بساز
        </Button>
      </Flex>
      {albums.length === 0 ? (
        <Typography.Text type="secondary">هنوز آلبومی نیست</Typography.Text>
      ) : (
        <Flex vertical gap={4} role="list">
          {albums.map((album) => (
            <Flex key={album.id} role="listitem" justify="space-between" align="center" gap={8}>
              <Typography.Text
                editable={{
                  tooltip: 'تغییر نام',
                  text: album.name,
                  onChange: (typed) => void rename(album, typed),
                }}
                style={{ margin: 0 }}
              >
                {albumLabel(album)}
              </Typography.Text>
              <Popconfirm
                title="این آلبوم حذف شود؟"
                description="تصاویر باقی می‌مانند و فقط از این گروه‌بندی بیرون می‌آیند."
                okText="حذف"
                okButtonProps={{ danger: true }}
                cancelText="انصراف"
                onConfirm={() => remove(album)}
              >
                <Button type="text" size="small" danger aria-label="حذف آلبوم" icon={<DeleteOutlined />} />
              </Popconfirm>
            </Flex>
          ))}
        </Flex>
      )}
    </Modal>
  )
}
