import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { actionItemBody, meetingLine, type ActionItemFields, type Meeting } from './meetings'
import { MeetingsPage } from './MeetingsPage'

beforeAll(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('action item body', () => {
  it.each<[string, ActionItemFields, object]>([
    ['never filled', { title: 'سفارش میلگرد' }, { title: 'سفارش میلگرد' }],
    ['emptied', { title: 'سفارش', assignee: '', due_date: null }, { title: 'سفارش', assignee: '' }],
    ['filled', { title: 'سفارش', assignee: 'رضایی', due_date: '2026-12-30' }, { title: 'سفارش', assignee: 'رضایی', due_date: '2026-12-30' }],
    ['a date that did not parse', { title: 'سفارش', due_date: null }, { title: 'سفارش' }],
  ])('%s', (_, fields, body) => {
    expect(actionItemBody(fields)).toEqual(body)
  })

  it('the first line is empty without place and attendees', () => {
    expect(meetingLine({})).toBe('')
    expect(meetingLine({ location: 'دفتر فنی', attendees: 'سرپرست' })).toBe('مکان: دفتر فنی · حاضران: سرپرست')
  })
})

describe('meetings page', () => {
  const MEETING: Meeting = {
    id: '3',
    title: 'جلسهٔ هفتگی',
    at: null,
    minutes: '',
    action_items: [
      { id: '8', title: 'سفارش میلگرد', status: 'done' },
      { id: '9', title: 'بازدید ایمنی', status: 'open', assignee: null, due_date: null },
    ],
  }

  it('shows no time and no minutes, and a tick sends the other status', async () => {
    vi.spyOn(api, 'listMeetings').mockResolvedValue([MEETING])
    vi.spyOn(api, 'getMeeting').mockResolvedValue(MEETING)
    const update = vi.spyOn(api, 'updateActionItem').mockResolvedValue({})
    renderRoutes('/p/7/meetings', <Route path="/p/:projectId/meetings" element={<MeetingsPage />} />)
    expect(await screen.findByText('ندارد')).toBeTruthy()
    await act(async () => fireEvent.click(screen.getByText('جلسهٔ هفتگی')))
    const done = await screen.findByLabelText('انجام شد: سفارش میلگرد')
    expect(screen.getByText('سفارش میلگرد').closest('del')).toBeTruthy()
    await act(async () => fireEvent.click(done))
    await waitFor(() => expect(update).toHaveBeenCalledWith('7', '8', { status: 'open' }))
    await act(async () => fireEvent.click(screen.getByLabelText('انجام شد: بازدید ایمنی')))
    await waitFor(() => expect(update).toHaveBeenCalledWith('7', '9', { status: 'done' }))
  }, 20000)
})
