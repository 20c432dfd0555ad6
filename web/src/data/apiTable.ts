// Every REST endpoint of the server, one line per method of `api`.
//
// A line names the method's arguments in order (a trailing "?" makes an argument optional),
// its verb and path ("{name}" is filled from the argument of that name), and where the other
// arguments go: `query` and `body` map a wire key to an argument, or to one key of an
// object argument ("filter.status"); a `body` given as one argument name sends that argument
// unchanged. `defaults` fills an optional argument the caller left out.

/** Record ids travel as text; numbers are accepted where a caller holds one. */
export type Id = string | number

/** An object a page builds itself and the method sends unchanged. */
export type PageRecord = object

/** One value or a list; a list goes on the query as `key[]`, once per element. */
export type Many<T> = T | readonly T[]

export interface PhotoFilter {
  day?: Many<string> | null
  album_id?: Many<Id> | null
}

export interface PpeFilter {
  returned?: boolean | null
}

export interface TaskFilter {
  assignee?: Many<Id> | null
  status?: Many<string> | null
}

export interface TicketFilter {
  mine?: boolean | null
  kind?: Many<string> | null
  status?: Many<string> | null
}

export interface DateRange {
  from?: string | null
  to?: string | null
}

export interface InvitationRedeem {
  token?: string
  code?: string
}

/** The type of every argument name a line may use. */
export interface ArgTypes {
  // path parameters
  projectId: Id
  sessionId: Id
  memberId: Id
  roleKey: string
  invitationId: Id
  notificationId: Id
  day: string
  photoId: Id
  albumId: Id
  itemId: Id
  consignmentId: Id
  transactionId: Id
  equipmentId: Id
  eventId: Id
  ncrId: Id
  issueId: Id
  taskId: Id
  contractorId: Id
  contractId: Id
  statementId: Id
  quotationId: Id
  sheetId: Id
  lineId: Id
  key: string
  kind: string
  meetingId: Id
  approvalId: Id
  formId: Id
  documentId: Id
  versionId: Id
  letterId: Id
  ticketId: Id
  // query and body values
  phone: string
  code: string
  identifier: string
  password: string
  newPassword: string
  currentPassword: string
  email: string
  name: string
  body: PageRecord
  redeem: InvitationRedeem
  permissions: readonly string[]
  modules: readonly string[]
  action: string
  inReport: boolean
  photoIds: readonly Id[]
  member: boolean
  from: string
  to: string
  q: string
  returnedOn: string
  reason: string
  alertLeadDays: number
  xml: string
  status: string
  fileName: string
  size: number
  value: number
  values: Readonly<Record<string, number>>
  data: PageRecord
  box: string
  text: string
  internal: boolean
  photoFilter: PhotoFilter
  ppeFilter: PpeFilter
  taskFilter: TaskFilter
  ticketFilter: TicketFilter
  range: DateRange
}

export type ArgName = keyof ArgTypes
export type ArgSlot = ArgName | `${ArgName}?`
/** An argument, or one key of an object argument. */
export type ArgRef = ArgName | `${ArgName}.${string}`
export type Verb = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'

export interface Endpoint {
  verb: Verb
  path: string
  args?: readonly ArgSlot[]
  query?: Readonly<Record<string, ArgRef>>
  body?: ArgName | Readonly<Record<string, ArgRef>>
  defaults?: { readonly [A in ArgName]?: ArgTypes[A] }
  /** The body also carries `device_label` and `platform`. */
  signIn?: true
  /** The answer is bytes, handed back as a Blob. */
  binary?: true
}

const P = '/projects/{projectId}'

export const endpoints = {
  // authentication and the signed-in user
  requestOtp: { verb: 'POST', path: '/auth/request-otp', args: ['phone'], body: { phone: 'phone' } },
  verifyOtp: { verb: 'POST', path: '/auth/verify-otp', args: ['phone', 'code'], body: { phone: 'phone', code: 'code' }, signIn: true },
  passwordLogin: { verb: 'POST', path: '/auth/password/login', args: ['identifier', 'password'], body: { identifier: 'identifier', password: 'password' }, signIn: true },
  requestPasswordReset: { verb: 'POST', path: '/auth/password/reset/request', args: ['identifier'], body: { identifier: 'identifier' } },
  confirmPasswordReset: { verb: 'POST', path: '/auth/password/reset/confirm', args: ['identifier', 'code', 'newPassword'], body: { identifier: 'identifier', code: 'code', new_password: 'newPassword' }, signIn: true },
  credentials: { verb: 'GET', path: '/auth/credentials' },
  setPassword: { verb: 'POST', path: '/auth/password/set', args: ['newPassword', 'currentPassword?'], body: { new_password: 'newPassword', current_password: 'currentPassword' } },
  requestEmailVerify: { verb: 'POST', path: '/auth/email/verify/request', args: ['email'], body: { email: 'email' } },
  confirmEmail: { verb: 'POST', path: '/auth/email/verify/confirm', args: ['code'], body: { code: 'code' } },
  onboardingDone: { verb: 'POST', path: '/auth/me/onboarding-done' },
  me: { verb: 'GET', path: '/auth/me' },
  updateMe: { verb: 'PATCH', path: '/auth/me', args: ['body'], body: 'body' },
  sessions: { verb: 'GET', path: '/auth/sessions' },
  revokeSession: { verb: 'DELETE', path: '/auth/sessions/{sessionId}', args: ['sessionId'] },
  logoutAll: { verb: 'POST', path: '/auth/logout-all' },

  // projects, roles and project team
  projects: { verb: 'GET', path: '/projects' },
  project: { verb: 'GET', path: P, args: ['projectId'] },
  getProject: { verb: 'GET', path: P, args: ['projectId'] },
  createProject: { verb: 'POST', path: '/projects', args: ['name'], body: { name: 'name' } },
  patchProject: { verb: 'PATCH', path: P, args: ['projectId', 'body'], body: 'body' },
  myRole: { verb: 'GET', path: `${P}/me`, args: ['projectId'] },
  listMembers: { verb: 'GET', path: `${P}/members`, args: ['projectId'] },
  addMember: { verb: 'POST', path: `${P}/members`, args: ['projectId', 'body'], body: 'body' },
  updateMember: { verb: 'PATCH', path: `${P}/members/{memberId}`, args: ['projectId', 'memberId', 'body'], body: 'body' },
  listRoles: { verb: 'GET', path: `${P}/roles`, args: ['projectId'] },
  roleDetail: { verb: 'GET', path: `${P}/roles/{roleKey}`, args: ['projectId', 'roleKey'] },
  setRolePermissions: { verb: 'PUT', path: `${P}/roles/{roleKey}/permissions`, args: ['projectId', 'roleKey', 'permissions'], body: { permissions: 'permissions' } },
  listInvitations: { verb: 'GET', path: `${P}/invitations`, args: ['projectId'] },
  invite: { verb: 'POST', path: `${P}/invitations`, args: ['projectId', 'body'], body: 'body' },
  revokeInvitation: { verb: 'DELETE', path: `${P}/invitations/{invitationId}`, args: ['projectId', 'invitationId'] },
  redeemInvitation: { verb: 'POST', path: '/invitations/redeem', args: ['redeem'], body: 'redeem' },
  listAudit: { verb: 'GET', path: `${P}/audit`, args: ['projectId', 'action?'], query: { action: 'action' } },

  // organisation
  myOrg: { verb: 'GET', path: '/orgs/me' },
  moduleCatalog: { verb: 'GET', path: '/orgs/modules' },
  professionalRoles: { verb: 'GET', path: '/orgs/roles' },
  permissionCatalog: { verb: 'GET', path: '/orgs/permissions' },
  onboarding: { verb: 'POST', path: '/orgs/me/onboarding', args: ['body'], body: 'body' },
  setPackage: { verb: 'PUT', path: '/orgs/me/package', args: ['modules'], body: { modules: 'modules' } },
  orgMembers: { verb: 'GET', path: '/orgs/me/members' },
  updateOrgMember: { verb: 'PATCH', path: '/orgs/me/members/{memberId}', args: ['memberId', 'body'], body: 'body' },

  // notifications of the user
  listNotifications: { verb: 'GET', path: '/me/notifications' },
  readNotification: { verb: 'POST', path: '/me/notifications/{notificationId}/read', args: ['notificationId'] },
  readAllNotifications: { verb: 'POST', path: '/me/notifications/read-all' },

  // daily report and report header
  reports: { verb: 'GET', path: `${P}/daily-reports`, args: ['projectId'] },
  getReport: { verb: 'GET', path: `${P}/daily-reports/{day}`, args: ['projectId', 'day'] },
  patchReport: { verb: 'PATCH', path: `${P}/daily-reports/{day}`, args: ['projectId', 'day', 'body'], body: 'body' },
  compileReport: { verb: 'POST', path: `${P}/daily-reports/{day}/compile`, args: ['projectId', 'day'] },
  approveReport: { verb: 'POST', path: `${P}/daily-reports/{day}/approve`, args: ['projectId', 'day'] },
  reportPdf: { verb: 'GET', path: `${P}/daily-reports/{day}/pdf`, args: ['projectId', 'day'], binary: true },
  reportXlsx: { verb: 'GET', path: `${P}/daily-reports/{day}/xlsx`, args: ['projectId', 'day'], binary: true },
  weatherReportFields: { verb: 'GET', path: `${P}/weather/report-fields`, args: ['projectId', 'day?'], query: { day: 'day' } },

  // attendance, work log and photos
  listAttendance: { verb: 'GET', path: `${P}/attendance`, args: ['projectId', 'day?'], query: { day: 'day' } },
  createAttendance: { verb: 'POST', path: `${P}/attendance`, args: ['projectId', 'body'], body: 'body' },
  listWorkLogs: { verb: 'GET', path: `${P}/work-logs`, args: ['projectId'] },
  createWorkLog: { verb: 'POST', path: `${P}/work-logs`, args: ['projectId', 'body'], body: 'body' },
  listPhotos: { verb: 'GET', path: `${P}/photos`, args: ['projectId', 'photoFilter?'], query: { day: 'photoFilter.day', album_id: 'photoFilter.album_id' } },
  selectPhoto: { verb: 'PATCH', path: `${P}/photos/{photoId}`, args: ['projectId', 'photoId', 'inReport'], body: { in_report: 'inReport' } },
  deletePhoto: { verb: 'DELETE', path: `${P}/photos/{photoId}`, args: ['projectId', 'photoId'] },
  photoUrl: { verb: 'GET', path: `${P}/photos/{photoId}/url`, args: ['projectId', 'photoId'] },
  listAlbums: { verb: 'GET', path: `${P}/photo-albums`, args: ['projectId'] },
  createAlbum: { verb: 'POST', path: `${P}/photo-albums`, args: ['projectId', 'name'], body: { name: 'name' } },
  renameAlbum: { verb: 'PATCH', path: `${P}/photo-albums/{albumId}`, args: ['projectId', 'albumId', 'name'], body: { name: 'name' } },
  deleteAlbum: { verb: 'DELETE', path: `${P}/photo-albums/{albumId}`, args: ['projectId', 'albumId'] },
  setAlbumPhotos: { verb: 'POST', path: `${P}/photo-albums/{albumId}/photos`, args: ['projectId', 'albumId', 'photoIds', 'member?'], body: { photo_ids: 'photoIds', member: 'member' }, defaults: { member: true } },

  // dashboard and site weather
  dashboard: { verb: 'GET', path: `${P}/dashboard`, args: ['projectId'] },
  safetyKpi: { verb: 'GET', path: `${P}/safety/kpi`, args: ['projectId', 'from?', 'to?'], query: { from: 'from', to: 'to' } },
  weather: { verb: 'GET', path: `${P}/weather`, args: ['projectId'] },
  setWeatherLocation: { verb: 'PUT', path: `${P}/weather/location`, args: ['projectId', 'body'], body: 'body' },
  weatherCities: { verb: 'GET', path: '/weather/cities', args: ['q?'], query: { q: 'q' } },

  // warehouse
  warehouseCoding: { verb: 'GET', path: `${P}/warehouse/coding`, args: ['projectId'] },
  warehouseRegister: { verb: 'GET', path: `${P}/warehouse/register`, args: ['projectId'] },
  createWarehouseItem: { verb: 'POST', path: `${P}/warehouse/items`, args: ['projectId', 'body'], body: 'body' },
  updateWarehouseItem: { verb: 'PATCH', path: `${P}/warehouse/items/{itemId}`, args: ['projectId', 'itemId', 'body'], body: 'body' },
  listMaterials: { verb: 'GET', path: `${P}/material-movements`, args: ['projectId', 'day?'], query: { day: 'day' } },
  createWarehouseMovement: { verb: 'POST', path: `${P}/warehouse/movements`, args: ['projectId', 'body'], body: 'body' },
  consignments: { verb: 'GET', path: `${P}/warehouse/consignments`, args: ['projectId'] },
  createConsignment: { verb: 'POST', path: `${P}/warehouse/consignments`, args: ['projectId', 'body'], body: 'body' },
  returnConsignment: { verb: 'POST', path: `${P}/warehouse/consignments/{consignmentId}/return`, args: ['projectId', 'consignmentId', 'returnedOn?'], body: { returned_on: 'returnedOn' } },
  stockCounts: { verb: 'GET', path: `${P}/warehouse/stock-counts`, args: ['projectId'] },
  createStockCount: { verb: 'POST', path: `${P}/warehouse/stock-counts`, args: ['projectId', 'body'], body: 'body' },
  warehouseDashboard: { verb: 'GET', path: `${P}/warehouse/dashboard`, args: ['projectId'] },

  // petty cash
  financeAccounts: { verb: 'GET', path: `${P}/finance/accounts`, args: ['projectId'] },
  createCashAccount: { verb: 'POST', path: `${P}/finance/accounts`, args: ['projectId', 'body'], body: 'body' },
  financeTransactions: { verb: 'GET', path: `${P}/finance/transactions`, args: ['projectId', 'range?'], query: { from: 'range.from', to: 'range.to' } },
  createFinanceTx: { verb: 'POST', path: `${P}/finance/transactions`, args: ['projectId', 'body'], body: 'body' },
  voidFinanceTx: { verb: 'POST', path: `${P}/finance/transactions/{transactionId}/void`, args: ['projectId', 'transactionId', 'reason'], body: { reason: 'reason' } },
  financeSummary: { verb: 'GET', path: `${P}/finance/summary`, args: ['projectId', 'from?', 'to?'], query: { from: 'from', to: 'to' } },
  financeCategories: { verb: 'GET', path: `${P}/finance/categories`, args: ['projectId'] },
  receiptPresign: { verb: 'POST', path: `${P}/finance/receipts/presign`, args: ['projectId'] },

  // machinery
  listEquipment: { verb: 'GET', path: `${P}/equipment`, args: ['projectId'] },
  getEquipment: { verb: 'GET', path: `${P}/equipment/{equipmentId}`, args: ['projectId', 'equipmentId'] },
  createEquipment: { verb: 'POST', path: `${P}/equipment`, args: ['projectId', 'body'], body: 'body' },
  updateEquipment: { verb: 'PATCH', path: `${P}/equipment/{equipmentId}`, args: ['projectId', 'equipmentId', 'body'], body: 'body' },
  createEquipmentLog: { verb: 'POST', path: `${P}/equipment/{equipmentId}/logs`, args: ['projectId', 'equipmentId', 'body'], body: 'body' },

  // quality and safety
  listHseEvents: { verb: 'GET', path: `${P}/hse-events`, args: ['projectId', 'kind?'], query: { kind: 'kind' } },
  createHseEvent: { verb: 'POST', path: `${P}/hse-events`, args: ['projectId', 'body'], body: 'body' },
  updateHseEvent: { verb: 'PATCH', path: `${P}/hse-events/{eventId}`, args: ['projectId', 'eventId', 'body'], body: 'body' },
  safetyConfig: { verb: 'GET', path: `${P}/safety/config`, args: ['projectId'] },
  updateSafetyConfig: { verb: 'PUT', path: `${P}/safety/config`, args: ['projectId', 'body'], body: 'body' },
  listSafetyEvents: { verb: 'GET', path: `${P}/safety/events`, args: ['projectId'] },
  createSafetyEvent: { verb: 'POST', path: `${P}/safety/events`, args: ['projectId', 'body'], body: 'body' },
  safetyScorecard: { verb: 'GET', path: `${P}/safety/scorecard`, args: ['projectId', 'from?', 'to?'], query: { from: 'from', to: 'to' } },
  listNcrs: { verb: 'GET', path: `${P}/ncrs`, args: ['projectId'] },
  createNcr: { verb: 'POST', path: `${P}/ncrs`, args: ['projectId', 'body'], body: 'body' },
  updateNcr: { verb: 'PATCH', path: `${P}/ncrs/{ncrId}`, args: ['projectId', 'ncrId', 'body'], body: 'body' },
  listChecklistTemplates: { verb: 'GET', path: `${P}/checklist-templates`, args: ['projectId'] },
  createChecklistTemplate: { verb: 'POST', path: `${P}/checklist-templates`, args: ['projectId', 'body'], body: 'body' },
  listChecklistRuns: { verb: 'GET', path: `${P}/checklist-runs`, args: ['projectId'] },
  createChecklistRun: { verb: 'POST', path: `${P}/checklist-runs`, args: ['projectId', 'body'], body: 'body' },
  listPpeIssues: { verb: 'GET', path: `${P}/safety/ppe-issues`, args: ['projectId', 'ppeFilter?'], query: { returned: 'ppeFilter.returned' } },
  createPpeIssue: { verb: 'POST', path: `${P}/safety/ppe-issues`, args: ['projectId', 'body'], body: 'body' },
  updatePpeIssue: { verb: 'PATCH', path: `${P}/safety/ppe-issues/{issueId}`, args: ['projectId', 'issueId', 'body'], body: 'body' },
  listTbm: { verb: 'GET', path: `${P}/safety/tbm`, args: ['projectId'] },
  createTbm: { verb: 'POST', path: `${P}/safety/tbm`, args: ['projectId', 'body'], body: 'body' },

  // schedule
  scheduleAnalysis: { verb: 'GET', path: `${P}/schedule/analysis`, args: ['projectId'] },
  createScheduleTask: { verb: 'POST', path: `${P}/schedule/tasks`, args: ['projectId', 'body'], body: 'body' },
  updateScheduleTask: { verb: 'PATCH', path: `${P}/schedule/tasks/{taskId}`, args: ['projectId', 'taskId', 'body'], body: 'body' },
  deleteScheduleTask: { verb: 'DELETE', path: `${P}/schedule/tasks/{taskId}`, args: ['projectId', 'taskId'] },
  scheduleSettings: { verb: 'GET', path: `${P}/schedule/settings`, args: ['projectId'] },
  setScheduleSettings: { verb: 'PUT', path: `${P}/schedule/settings`, args: ['projectId', 'alertLeadDays'], body: { alert_lead_days: 'alertLeadDays' } },
  importMsProject: { verb: 'POST', path: `${P}/schedule/import-msproject`, args: ['projectId', 'xml'], body: { xml: 'xml' } },

  // contractors, contracts and payment statements
  contractors: { verb: 'GET', path: `${P}/contractors`, args: ['projectId'] },
  createContractor: { verb: 'POST', path: `${P}/contractors`, args: ['projectId', 'body'], body: 'body' },
  updateContractor: { verb: 'PATCH', path: `${P}/contractors/{contractorId}`, args: ['projectId', 'contractorId', 'body'], body: 'body' },
  deleteContractor: { verb: 'DELETE', path: `${P}/contractors/{contractorId}`, args: ['projectId', 'contractorId'] },
  contracts: { verb: 'GET', path: `${P}/contracts`, args: ['projectId'] },
  contract: { verb: 'GET', path: `${P}/contracts/{contractId}`, args: ['projectId', 'contractId'] },
  createContract: { verb: 'POST', path: `${P}/contracts`, args: ['projectId', 'body'], body: 'body' },
  updateContract: { verb: 'PATCH', path: `${P}/contracts/{contractId}`, args: ['projectId', 'contractId', 'body'], body: 'body' },
  statements: { verb: 'GET', path: `${P}/contracts/{contractId}/statements`, args: ['projectId', 'contractId'] },
  createStatement: { verb: 'POST', path: `${P}/contracts/{contractId}/statements`, args: ['projectId', 'contractId', 'body'], body: 'body' },
  deleteStatement: { verb: 'DELETE', path: `${P}/contracts/{contractId}/statements/{statementId}`, args: ['projectId', 'contractId', 'statementId'] },
  submitStatement: { verb: 'POST', path: `${P}/contracts/{contractId}/statements/{statementId}/submit`, args: ['projectId', 'contractId', 'statementId'] },
  decideStatement: { verb: 'POST', path: `${P}/contracts/{contractId}/statements/{statementId}/decide`, args: ['projectId', 'contractId', 'statementId', 'body'], body: 'body' },

  // tasks
  tasks: { verb: 'GET', path: `${P}/tasks`, args: ['projectId', 'taskFilter?'], query: { assignee: 'taskFilter.assignee', status: 'taskFilter.status' } },
  createTask: { verb: 'POST', path: `${P}/tasks`, args: ['projectId', 'body'], body: 'body' },
  updateTask: { verb: 'PATCH', path: `${P}/tasks/{taskId}`, args: ['projectId', 'taskId', 'body'], body: 'body' },
  setTaskStatus: { verb: 'POST', path: `${P}/tasks/{taskId}/status`, args: ['projectId', 'taskId', 'status'], body: { status: 'status' } },
  deleteTask: { verb: 'DELETE', path: `${P}/tasks/{taskId}`, args: ['projectId', 'taskId'] },

  // price enquiries
  quotations: { verb: 'GET', path: `${P}/quotations`, args: ['projectId', 'status?'], query: { status: 'status' } },
  quotation: { verb: 'GET', path: `${P}/quotations/{quotationId}`, args: ['projectId', 'quotationId'] },
  createQuotation: { verb: 'POST', path: `${P}/quotations`, args: ['projectId', 'body'], body: 'body' },
  quotationPresign: { verb: 'POST', path: `${P}/quotations/presign`, args: ['projectId', 'fileName', 'size'], body: { file_name: 'fileName', size: 'size' } },
  quotationItemUrl: { verb: 'GET', path: `${P}/quotations/{quotationId}/items/{itemId}/url`, args: ['projectId', 'quotationId', 'itemId'] },
  sendQuotation: { verb: 'POST', path: `${P}/quotations/{quotationId}/send`, args: ['projectId', 'quotationId'] },
  decideQuotation: { verb: 'POST', path: `${P}/quotations/{quotationId}/decide`, args: ['projectId', 'quotationId', 'body'], body: 'body' },

  // take-off, estimate and calculators
  estimateCatalog: { verb: 'GET', path: `${P}/estimate/catalog`, args: ['projectId'] },
  estimateSheets: { verb: 'GET', path: `${P}/estimate/sheets`, args: ['projectId'] },
  createEstimateSheet: { verb: 'POST', path: `${P}/estimate/sheets`, args: ['projectId', 'body'], body: 'body' },
  estimateSheet: { verb: 'GET', path: `${P}/estimate/sheets/{sheetId}`, args: ['projectId', 'sheetId'] },
  estimateMaterials: { verb: 'GET', path: `${P}/estimate/sheets/{sheetId}/materials`, args: ['projectId', 'sheetId'] },
  addEstimateLine: { verb: 'POST', path: `${P}/estimate/sheets/{sheetId}/lines`, args: ['projectId', 'sheetId', 'body'], body: 'body' },
  updateEstimateLine: { verb: 'PATCH', path: `${P}/estimate/sheets/{sheetId}/lines/{lineId}`, args: ['projectId', 'sheetId', 'lineId', 'body'], body: 'body' },
  deleteEstimateLine: { verb: 'DELETE', path: `${P}/estimate/sheets/{sheetId}/lines/{lineId}`, args: ['projectId', 'sheetId', 'lineId'] },
  setEstimatePrice: { verb: 'PUT', path: `${P}/estimate/prices/{key}`, args: ['projectId', 'key', 'body'], body: 'body' },
  setEstimateAssumption: { verb: 'PUT', path: `${P}/estimate/assumptions/{key}`, args: ['projectId', 'key', 'value'], body: { value: 'value' } },
  setEstimateFactor: { verb: 'PUT', path: `${P}/estimate/factors/{key}`, args: ['projectId', 'key', 'value'], body: { value: 'value' } },
  runEstimateTool: { verb: 'POST', path: `${P}/estimate/tools/{key}`, args: ['projectId', 'key', 'values'], body: { values: 'values' } },
  runEstimateRule: { verb: 'POST', path: `${P}/estimate/rules/{key}`, args: ['projectId', 'key', 'values'], body: { values: 'values' } },
  runEstimateBeam: { verb: 'POST', path: `${P}/estimate/beams/{kind}`, args: ['projectId', 'kind', 'values'], body: { values: 'values' } },
  runEstimateSteel: { verb: 'POST', path: `${P}/estimate/steel-design/{kind}`, args: ['projectId', 'kind', 'body'], body: 'body' },

  // meetings, approvals and forms
  listMeetings: { verb: 'GET', path: `${P}/meetings`, args: ['projectId'] },
  getMeeting: { verb: 'GET', path: `${P}/meetings/{meetingId}`, args: ['projectId', 'meetingId'] },
  createMeeting: { verb: 'POST', path: `${P}/meetings`, args: ['projectId', 'body'], body: 'body' },
  updateMeeting: { verb: 'PUT', path: `${P}/meetings/{meetingId}`, args: ['projectId', 'meetingId', 'body'], body: 'body' },
  createActionItem: { verb: 'POST', path: `${P}/meetings/{meetingId}/action-items`, args: ['projectId', 'meetingId', 'body'], body: 'body' },
  updateActionItem: { verb: 'PATCH', path: `${P}/action-items/{itemId}`, args: ['projectId', 'itemId', 'body'], body: 'body' },
  listApprovalChains: { verb: 'GET', path: `${P}/approval-chains`, args: ['projectId'] },
  createApprovalChain: { verb: 'POST', path: `${P}/approval-chains`, args: ['projectId', 'body'], body: 'body' },
  listApprovals: { verb: 'GET', path: `${P}/approvals`, args: ['projectId'] },
  getApproval: { verb: 'GET', path: `${P}/approvals/{approvalId}`, args: ['projectId', 'approvalId'] },
  createApproval: { verb: 'POST', path: `${P}/approvals`, args: ['projectId', 'body'], body: 'body' },
  actApproval: { verb: 'POST', path: `${P}/approvals/{approvalId}/act`, args: ['projectId', 'approvalId', 'body'], body: 'body' },
  listForms: { verb: 'GET', path: `${P}/forms`, args: ['projectId'] },
  createForm: { verb: 'POST', path: `${P}/forms`, args: ['projectId', 'body'], body: 'body' },
  submitForm: { verb: 'POST', path: `${P}/forms/{formId}/submissions`, args: ['projectId', 'formId', 'data'], body: { data: 'data' } },
  listSubmissions: { verb: 'GET', path: `${P}/forms/{formId}/submissions`, args: ['projectId', 'formId'] },

  // documents, letters, tickets and performance
  listDocuments: { verb: 'GET', path: `${P}/documents`, args: ['projectId'] },
  getDocument: { verb: 'GET', path: `${P}/documents/{documentId}`, args: ['projectId', 'documentId'] },
  docPresign: { verb: 'POST', path: `${P}/documents/presign`, args: ['projectId', 'fileName', 'size'], body: { file_name: 'fileName', size: 'size' } },
  createDocument: { verb: 'POST', path: `${P}/documents`, args: ['projectId', 'body'], body: 'body' },
  addDocVersion: { verb: 'POST', path: `${P}/documents/{documentId}/versions`, args: ['projectId', 'documentId', 'body'], body: 'body' },
  docVersionUrl: { verb: 'GET', path: `${P}/documents/{documentId}/versions/{versionId}/url`, args: ['projectId', 'documentId', 'versionId'] },
  letters: { verb: 'GET', path: `${P}/letters`, args: ['projectId', 'box?'], query: { box: 'box' } },
  lettersUnread: { verb: 'GET', path: `${P}/letters/unread`, args: ['projectId'] },
  letter: { verb: 'GET', path: `${P}/letters/{letterId}`, args: ['projectId', 'letterId'] },
  letterThread: { verb: 'GET', path: `${P}/letters/{letterId}/thread`, args: ['projectId', 'letterId'] },
  createLetter: { verb: 'POST', path: `${P}/letters`, args: ['projectId', 'body'], body: 'body' },
  updateLetter: { verb: 'PATCH', path: `${P}/letters/{letterId}`, args: ['projectId', 'letterId', 'body'], body: 'body' },
  sendLetter: { verb: 'POST', path: `${P}/letters/{letterId}/send`, args: ['projectId', 'letterId'] },
  deleteLetter: { verb: 'DELETE', path: `${P}/letters/{letterId}`, args: ['projectId', 'letterId'] },
  ticketCategories: { verb: 'GET', path: '/ticket-categories' },
  tickets: { verb: 'GET', path: `${P}/tickets`, args: ['projectId', 'ticketFilter?'], query: { mine: 'ticketFilter.mine', kind: 'ticketFilter.kind', status: 'ticketFilter.status' } },
  ticket: { verb: 'GET', path: `${P}/tickets/{ticketId}`, args: ['projectId', 'ticketId'] },
  createTicket: { verb: 'POST', path: `${P}/tickets`, args: ['projectId', 'body'], body: 'body' },
  setTicketStatus: { verb: 'POST', path: `${P}/tickets/{ticketId}/status`, args: ['projectId', 'ticketId', 'status'], body: { status: 'status' } },
  ticketComments: { verb: 'GET', path: `${P}/tickets/{ticketId}/comments`, args: ['projectId', 'ticketId'] },
  addTicketComment: { verb: 'POST', path: `${P}/tickets/{ticketId}/comments`, args: ['projectId', 'ticketId', 'text', 'internal?'], body: { body: 'text', internal: 'internal' }, defaults: { internal: false } },
  performance: { verb: 'GET', path: `${P}/performance`, args: ['projectId', 'from?', 'to?'], query: { from: 'from', to: 'to' } },
  myPerformance: { verb: 'GET', path: `${P}/performance/me`, args: ['projectId', 'from?', 'to?'], query: { from: 'from', to: 'to' } },
  performanceConfig: { verb: 'GET', path: `${P}/performance/config`, args: ['projectId'] },
  savePerformanceConfig: { verb: 'PUT', path: `${P}/performance/config`, args: ['projectId', 'body'], body: 'body' },
} as const satisfies Record<string, Endpoint>

export type Endpoints = typeof endpoints
export type EndpointName = keyof Endpoints
