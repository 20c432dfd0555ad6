// Meetings and their action items as the server answers them, and the bodies the page sends.

export interface ActionItem {
  id: string
  title: string
  assignee?: string | null
  due_date?: string | null
  status: 'open' | 'done' | string
}

export interface Meeting {
  id: string
  title: string
  at?: string | null
  location?: string | null
  attendees?: string | null
  minutes?: string | null
  action_items?: ActionItem[]
}

export interface ActionItemFields {
  title: string
  assignee?: string
  /** The date field's value: an ISO day, or null when it is empty or does not parse. */
  due_date?: string | null
}

/** A never-filled field stays out, an emptied one goes as ""; a date that did not parse stays out. */
export function actionItemBody(fields: ActionItemFields): { title: string, assignee?: string, due_date?: string } {
  const body: { title: string, assignee?: string, due_date?: string } = { title: fields.title }
  if (fields.assignee !== undefined) body.assignee = fields.assignee
  if (typeof fields.due_date === 'string' && fields.due_date !== '') body.due_date = fields.due_date
  return body
}

/** The pane's first line: the place, then who attended; empty without both. */
export function meetingLine(m: Pick<Meeting, 'location' | 'attendees'>): string {
  let line = ''
  if (m.location) line += 'مکان: ' + m.location
  if (m.attendees) line += ' · حاضران: ' + m.attendees
  return line
}
