import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { ticketBody } from './NewTicketDialog'
import { ticketQuery, type Ticket, type TicketFilterCode } from './records'
import { TicketsPage } from './TicketsPage'

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const ROLE: MyRole = { user_id: '2', role_title: 'سرپرست', permissions: ['ticket.read', 'ticket.write'] }
const TICKET: Ticket = {
  id: '4',
  no: 7,
  subject: 'جرثقیل روغن‌ریزی دارد',
  kind: 'internal',
  priority: 'normal',
  status: 'open',
  created_by_name: 'علی',
  created_at: '2026-12-20T08:00:00Z',
  comment_count: 0,
}

describe('ticket filters', () => {
  it.each<[TicketFilterCode, object]>([
    ['open', { status: 'open' }],
    ['mine', { mine: true }],
    ['support', { kind: 'support' }],
    ['all', {}],
  ])('%s sends %o', (filter, query) => {
    expect(ticketQuery(filter)).toEqual(query)
  })

  it('the page asks with the chosen filter', async () => {
    vi.spyOn(api, 'myRole').mockResolvedValue(ROLE)
    const tickets = vi.spyOn(api, 'tickets').mockResolvedValue([TICKET])
    renderRoutes('/p/7/tickets', <Route path="/p/:projectId/tickets" element={<TicketsPage />} />)
    expect(await screen.findByText('جرثقیل روغن‌ریزی دارد')).toBeTruthy()
    expect(tickets).toHaveBeenLastCalledWith('7', { status: 'open' })
    // a normal priority and no messages show neither tag nor count
    expect(screen.queryByText('معمولی')).toBeNull()
    expect(screen.queryByText(/پیام$/)).toBeNull()
    await act(async () => fireEvent.click(screen.getByText('مالِ من')))
    await waitFor(() => expect(tickets).toHaveBeenLastCalledWith('7', { mine: true }))
    await act(async () => fireEvent.click(screen.getByText('همه')))
    await waitFor(() => expect(tickets).toHaveBeenLastCalledWith('7', {}))
  })
})

describe('ticketBody', () => {
  const fields = { subject: 'موضوع', body: '  ', category: undefined, priority: 'normal', assignee_user_id: '9' }
  it('leaves out empty fields and the assignee unless a manager assigns an internal ticket', () => {
    expect(ticketBody('internal', fields, true)).toEqual({ subject: 'موضوع', kind: 'internal', priority: 'normal', assignee_user_id: '9' })
    expect(ticketBody('internal', fields, false)).toEqual({ subject: 'موضوع', kind: 'internal', priority: 'normal' })
    expect(ticketBody('support', fields, true)).toEqual({ subject: 'موضوع', kind: 'support', priority: 'normal' })
  })
})
