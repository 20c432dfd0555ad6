import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { taskBody, TasksPage } from './TasksPage'
import type { Task } from './TasksDue'

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const role = (permissions: string[]): MyRole => ({ user_id: '2', role_title: 'سرپرست', permissions })
const PLAIN: Task = { id: '1', title: 'تحویل میلگرد', priority: 'high', status: 'open', source: 'task' }
const MEETING: Task = { id: '2', title: 'نقشهٔ اجرایی', priority: 'normal', status: 'open', source: 'meeting', assignee: 'پیمانکار نما' }

function mount(permissions: string[]) {
  vi.spyOn(api, 'myRole').mockResolvedValue(role(permissions))
  vi.spyOn(api, 'listMembers').mockResolvedValue([])
  const tasks = vi.spyOn(api, 'tasks').mockResolvedValue([PLAIN, MEETING])
  renderRoutes('/p/7/tasks', <Route path="/p/:projectId/tasks" element={<TasksPage />} />)
  return tasks
}

const row = (title: string) => screen.getByText(title).closest('[data-ld-id]') as HTMLElement

describe('tasks page', () => {
  it('a meeting item offers no edit or delete, even with task.write; both can be ticked', async () => {
    mount(['task.read', 'task.write'])
    await screen.findByText('نقشهٔ اجرایی', {}, { timeout: 10_000 })
    expect(screen.getByText('تسک جدید')).toBeTruthy()
    expect(within(row('تحویل میلگرد')).getByLabelText('ویرایش')).toBeTruthy()
    expect(within(row('نقشهٔ اجرایی')).queryByLabelText('ویرایش')).toBeNull()
    expect(within(row('نقشهٔ اجرایی')).queryByLabelText('حذف')).toBeNull()
    expect(within(row('نقشهٔ اجرایی')).getByText('مصوبهٔ جلسه')).toBeTruthy()
    const status = vi.spyOn(api, 'setTaskStatus').mockResolvedValue({})
    await act(async () => fireEvent.click(within(row('نقشهٔ اجرایی')).getByLabelText('انجام شد')))
    expect(status).toHaveBeenCalledWith('7', '2', 'done')
  }, 20_000)

  it('a reader sees no new, edit or delete button, and asks by the chosen filter', async () => {
    const tasks = mount(['task.read'])
    await screen.findByText('تحویل میلگرد', {}, { timeout: 10_000 })
    expect(screen.queryByText('تسک جدید')).toBeNull()
    expect(screen.queryByLabelText('ویرایش')).toBeNull()
    expect(tasks).toHaveBeenLastCalledWith('7', { status: 'open' })
    await act(async () => fireEvent.click(screen.getByText('تسک‌های من')))
    await waitFor(() => expect(tasks).toHaveBeenLastCalledWith('7', { assignee: 'me' }))
  }, 20_000)

  it('a failed toggle says so', async () => {
    mount(['task.read'])
    await screen.findByText('تحویل میلگرد', {}, { timeout: 10_000 })
    vi.spyOn(api, 'setTaskStatus').mockRejectedValue({ response: { status: 409, data: { detail: 'نشد' } } })
    await act(async () => fireEvent.click(within(row('تحویل میلگرد')).getByLabelText('انجام شد')))
    expect(await screen.findByText(/نشد/)).toBeTruthy()
  }, 20_000)
})

describe('taskBody', () => {
  it('sends all six, emptied ones as null', () => {
    expect(taskBody({ title: 'الف', description: '', assignee: '  ', due_date: null, assignee_user_id: undefined, priority: 'low' })).toEqual({
      title: 'الف', description: null, assignee_user_id: null, assignee: null, due_date: null, priority: 'low',
    })
  })
})
