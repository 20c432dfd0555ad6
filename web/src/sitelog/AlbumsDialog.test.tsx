import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import { NEW_ALBUM_PLACEHOLDER } from './AddToAlbumDialog'
import { AlbumsDialog, renamedTo } from './AlbumsDialog'
import type { Album } from './photoTypes'

const ALBUMS: Album[] = [
  { id: 'a1', name: 'فونداسیون', photo_count: 12 },
  { id: 'a2', name: 'سقف', photo_count: 3 },
]

function open(albums: Album[] = ALBUMS) {
  const onChanged = vi.fn()
  renderRoutes(
    '/x',
    <Route
      path="/x"
      element={<AlbumsDialog open projectId="7" albums={albums} onClose={() => {}} onChanged={onChanged} />}
    />,
  )
  return { onChanged }
}

const rows = () => screen.getAllByRole('listitem')
const nameInput = () => screen.getByPlaceholderText(NEW_ALBUM_PLACEHOLDER) as HTMLInputElement

async function editRow(index: number, typed: string) {
  fireEvent.click(rows()[index]!.querySelector('button[aria-label="تغییر نام"]')!)
  const area = await waitFor(() => {
    const found = rows()[index]!.querySelector('textarea')
    if (!found) throw new Error('no edit box')
    return found
  })
  // the edit starts from the bare name, without the count
  const startedWith = area.value
  fireEvent.change(area, { target: { value: typed } })
  fireEvent.blur(area)
  return startedWith
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('renamedTo', () => {
  it.each([
    ['سقف', 'سقف', null],
    ['سقف', '  سقف ', null],
    ['سقف', '   ', null],
    ['سقف', ' سقف دوم ', 'سقف دوم'],
  ])('%s edited to %j', (current, typed, sent) => {
    expect(renamedTo(current, typed)).toBe(sent)
  })
})

describe('AlbumsDialog', () => {
  it('lists each album with its count, or says there is none', () => {
    open()
    expect(rows().map((r) => r.textContent)).toEqual(['فونداسیون (۱۲)', 'سقف (۳)'])
    cleanup()
    open([])
    expect(screen.getByText('هنوز آلبومی نیست')).toBeTruthy()
  })

  it('makes an album from the trimmed name, by the button or by Enter', async () => {
    const create = vi.spyOn(api, 'createAlbum').mockResolvedValue({ id: 'n' })
    const { onChanged } = open()
    expect(buttonNamed('بساز').disabled).toBe(true)
    fireEvent.change(nameInput(), { target: { value: '   ' } })
    expect(buttonNamed('بساز').disabled).toBe(true)
    fireEvent.change(nameInput(), { target: { value: ' تیرریزی ' } })
    fireEvent.click(buttonNamed('بساز'))
    expect(await screen.findByText('آلبوم ساخته شد')).toBeTruthy()
    expect(create).toHaveBeenCalledWith('7', 'تیرریزی')
    expect(nameInput().value).toBe('')
    expect(onChanged).toHaveBeenCalledTimes(1)

    fireEvent.change(nameInput(), { target: { value: 'بتن' } })
    fireEvent.keyDown(nameInput(), { key: 'Enter', keyCode: 13 })
    await waitFor(() => expect(create).toHaveBeenLastCalledWith('7', 'بتن'))
  })

  it('a failed create keeps the typed name', async () => {
    vi.spyOn(api, 'createAlbum').mockRejectedValue(answered(400))
    const { onChanged } = open()
    fireEvent.change(nameInput(), { target: { value: 'بتن' } })
    fireEvent.click(buttonNamed('بساز'))
    expect(await screen.findByText('ساختِ آلبوم انجام نشد (خطای ۴۰۰)')).toBeTruthy()
    expect(nameInput().value).toBe('بتن')
    expect(onChanged).not.toHaveBeenCalled()
  })

  it('renaming to its own name or to blanks sends nothing', async () => {
    const rename = vi.spyOn(api, 'renameAlbum')
    open()
    expect(await editRow(1, 'سقف')).toBe('سقف')
    await editRow(1, '   ')
    expect(rename).not.toHaveBeenCalled()
  })

  it('a new name is sent trimmed; a failure carries its label', async () => {
    const rename = vi.spyOn(api, 'renameAlbum').mockResolvedValueOnce({}).mockRejectedValueOnce(answered(409))
    const { onChanged } = open()
    await editRow(0, ' پی ')
    expect(await screen.findByText('نام آلبوم عوض شد')).toBeTruthy()
    expect(rename).toHaveBeenCalledWith('7', 'a1', 'پی')
    expect(onChanged).toHaveBeenCalledTimes(1)
    await editRow(1, 'بام')
    expect(await screen.findByText('تغییر نام انجام نشد (خطای ۴۰۹)')).toBeTruthy()
  })

  it('deleting asks first, then deletes the album', async () => {
    const remove = vi.spyOn(api, 'deleteAlbum').mockResolvedValue({})
    const { onChanged } = open()
    fireEvent.click(rows()[1]!.querySelector('button[aria-label="حذف آلبوم"]')!)
    expect(await screen.findByText('این آلبوم حذف شود؟')).toBeTruthy()
    expect(screen.getByText('تصاویر باقی می‌مانند و فقط از این گروه‌بندی بیرون می‌آیند.')).toBeTruthy()
    expect(remove).not.toHaveBeenCalled()
    fireEvent.click(buttonNamed('حذف', document.querySelector('.ant-popconfirm')!))
    expect(await screen.findByText('آلبوم حذف شد')).toBeTruthy()
    expect(remove).toHaveBeenCalledWith('7', 'a2')
    expect(onChanged).toHaveBeenCalledTimes(1)
  })

  it('a refused delete says so', async () => {
    vi.spyOn(api, 'deleteAlbum').mockRejectedValue(answered(403, 'اجازهٔ حذف ندارید'))
    const { onChanged } = open()
    fireEvent.click(rows()[0]!.querySelector('button[aria-label="حذف آلبوم"]')!)
    fireEvent.click(buttonNamed('حذف', await waitFor(() => document.querySelector('.ant-popconfirm')!)))
    expect(await screen.findByText('اجازهٔ حذف ندارید')).toBeTruthy()
    expect(onChanged).not.toHaveBeenCalled()
  })
})
