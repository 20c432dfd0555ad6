import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed, choose } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import { AddToAlbumDialog, NEW_ALBUM_PLACEHOLDER } from './AddToAlbumDialog'
import type { Album } from './photoTypes'

const ALBUMS: Album[] = [
  { id: 'a1', name: 'فونداسیون', photo_count: 12 },
  { id: 'a2', name: 'سقف', photo_count: 0 },
]

function open(ids: string[] = ['x', 'y']) {
  const onClose = vi.fn()
  const onDone = vi.fn()
  function Harness() {
    const [shown, setShown] = useState(true)
    return (
      <AddToAlbumDialog
        open={shown}
        projectId="7"
        albums={ALBUMS}
        photoIds={ids}
        onClose={() => {
          setShown(false)
          onClose()
        }}
        onDone={onDone}
      />
    )
  }
  renderRoutes('/x', <Route path="/x" element={<Harness />} />)
  return { onClose, onDone }
}

const dialog = () => document.querySelector<HTMLElement>('.ant-modal')!
const nameInput = () => screen.getByPlaceholderText(NEW_ALBUM_PLACEHOLDER) as HTMLInputElement
const albumSelect = () => dialog().querySelector<HTMLElement>('.ant-select')!
const chosenLabel = () => dialog().querySelector('.ant-select-content-has-value')?.getAttribute('title') ?? ''

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('AddToAlbumDialog', () => {
  it('adds the photos to a chosen album, naming how many changed', async () => {
    const create = vi.spyOn(api, 'createAlbum')
    const put = vi.spyOn(api, 'setAlbumPhotos').mockResolvedValue({ changed: 2 })
    const { onClose, onDone } = open()
    expect(await screen.findByText('افزودن ۲ تصویر به آلبوم')).toBeTruthy()
    await choose(albumSelect(), 'فونداسیون (۱۲)')
    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('۲ تصویر به آلبوم اضافه شد')).toBeTruthy()
    expect(put).toHaveBeenCalledWith('7', 'a1', ['x', 'y'], true)
    expect(create).not.toHaveBeenCalled()
    expect(onClose).toHaveBeenCalledTimes(1)
    expect(onDone).toHaveBeenCalledTimes(1)
  })

  it('a typed name makes the album first and adds to it', async () => {
    const create = vi.spyOn(api, 'createAlbum').mockResolvedValue({ id: 'new-9' })
    const put = vi.spyOn(api, 'setAlbumPhotos').mockResolvedValue({ changed: 1 })
    const { onDone } = open(['x'])
    fireEvent.change(nameInput(), { target: { value: '  تیرریزی سقف اول ' } })
    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('۱ تصویر به آلبوم اضافه شد')).toBeTruthy()
    expect(create).toHaveBeenCalledWith('7', 'تیرریزی سقف اول')
    expect(put).toHaveBeenCalledWith('7', 'new-9', ['x'], true)
    expect(onDone).toHaveBeenCalledTimes(1)
  })

  it('with neither an album nor a name, nothing is sent', async () => {
    const create = vi.spyOn(api, 'createAlbum')
    const put = vi.spyOn(api, 'setAlbumPhotos')
    const { onDone } = open()
    fireEvent.change(nameInput(), { target: { value: '   ' } })
    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('آلبومی انتخاب نشده است')).toBeTruthy()
    expect(create).not.toHaveBeenCalled()
    expect(put).not.toHaveBeenCalled()
    expect(onDone).not.toHaveBeenCalled()
  })

  it('choosing an album empties the name; typing a name clears the choice', async () => {
    open()
    fireEvent.change(nameInput(), { target: { value: 'تازه' } })
    await choose(albumSelect(), 'سقف (۰)')
    expect(nameInput().value).toBe('')
    expect(chosenLabel()).toBe('سقف (۰)')
    fireEvent.change(nameInput(), { target: { value: 'د' } })
    await waitFor(() => expect(chosenLabel()).toBe(''))
  })

  it('a failure after the album was made keeps the dialog open, and a second try does not make another', async () => {
    const create = vi.spyOn(api, 'createAlbum').mockResolvedValue({ id: 'new-9' })
    const put = vi
      .spyOn(api, 'setAlbumPhotos')
      .mockRejectedValueOnce(answered(500))
      .mockResolvedValueOnce({ changed: 2 })
    const { onDone, onClose } = open()
    fireEvent.change(nameInput(), { target: { value: 'بتن' } })
    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('افزودن به آلبوم انجام نشد — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(onDone).not.toHaveBeenCalled()
    expect(onClose).not.toHaveBeenCalled()

    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('۲ تصویر به آلبوم اضافه شد')).toBeTruthy()
    expect(create).toHaveBeenCalledTimes(1)
    expect(put).toHaveBeenLastCalledWith('7', 'new-9', ['x', 'y'], true)
  })

  it('the server refusal text is shown as it is', async () => {
    vi.spyOn(api, 'setAlbumPhotos').mockRejectedValue(answered(403, 'دسترسی ندارید'))
    open()
    await choose(albumSelect(), 'سقف (۰)')
    fireEvent.click(buttonNamed('افزودن', dialog()))
    expect(await screen.findByText('دسترسی ندارید')).toBeTruthy()
  })
})
