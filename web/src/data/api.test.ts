import { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, expectTypeOf, it, vi } from 'vitest'
import { api, BadPathParamError, type Id, type Me, type MyRole, type Project } from './api'
import { errText } from './errors'
import { httpClient } from './httpClient'
import { useSession } from './session'

// ---------------------------------------------------------------- recording adapter

interface Sent {
  method: string
  path: string
  /** What goes on the wire, query included. */
  url: string
  params: Record<string, unknown>
  body: unknown
  rawBody: unknown
  responseType: string | undefined
  authorization: unknown
}

type Answer = (config: InternalAxiosRequestConfig) => Partial<AxiosResponse> | Promise<Partial<AxiosResponse>>

let sent: Sent[] = []
let answer: Answer = () => ({ data: '{}' })
const originalAdapter = httpClient.defaults.adapter

function reply(config: InternalAxiosRequestConfig, part: Partial<AxiosResponse>): AxiosResponse {
  const response: AxiosResponse = {
    data: undefined,
    status: 200,
    statusText: 'OK',
    headers: new AxiosHeaders(),
    config,
    ...part,
  }
  if (response.status >= 400) {
    throw new AxiosError(`status ${response.status}`, AxiosError.ERR_BAD_REQUEST, config, null, response)
  }
  return response
}

const recorder: AxiosAdapter = async (config) => {
  const rawBody = config.data
  sent.push({
    method: (config.method ?? '').toUpperCase(),
    path: config.url ?? '',
    url: httpClient.getUri({ url: config.url, params: config.params }),
    params: Object.fromEntries(
      Object.entries((config.params ?? {}) as Record<string, unknown>).filter(([, v]) => v !== undefined && v !== null),
    ),
    body: typeof rawBody === 'string' ? JSON.parse(rawBody) : rawBody,
    rawBody,
    responseType: config.responseType,
    authorization: AxiosHeaders.from(config.headers).get('Authorization'),
  })
  return reply(config, await answer(config))
}

function only(): Sent {
  expect(sent).toHaveLength(1)
  return sent[0]!
}

const UA_FIREFOX_LINUX = 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0'
const UA_EDGE_WINDOWS =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36 Edg/126.0'
let userAgent = UA_FIREFOX_LINUX

beforeEach(() => {
  sent = []
  answer = () => ({ data: '{}' })
  userAgent = UA_FIREFOX_LINUX
  vi.spyOn(navigator, 'userAgent', 'get').mockImplementation(() => userAgent)
  httpClient.defaults.adapter = recorder
})

afterEach(() => {
  httpClient.defaults.adapter = originalAdapter
  useSession.getState().clear()
  vi.restoreAllMocks()
})

type AnyMethod = (...args: unknown[]) => Promise<unknown>
function call(name: string, args: readonly unknown[]): Promise<unknown> {
  return (api as unknown as Record<string, AnyMethod>)[name]!(...args)
}

// ---------------------------------------------------------------- the catalogue

const DAY = '2024-03-05'
const LABEL = 'Firefox روی لینوکس'
const REC = { note: 'یادداشت', count: 3, nested: { ok: true } }

/** method, arguments, verb, path under the base URL, query, JSON body (undefined: none). */
type Row = [string, unknown[], string, string, Record<string, unknown>, unknown]

const CATALOGUE: Row[] = [
  ['requestOtp', ['09121234567'], 'POST', '/auth/request-otp', {}, { phone: '09121234567' }],
  ['verifyOtp', ['09121234567', '123456'], 'POST', '/auth/verify-otp', {}, { phone: '09121234567', code: '123456', device_label: LABEL, platform: 'web' }],
  ['passwordLogin', ['ali@example.com', 'pw-1'], 'POST', '/auth/password/login', {}, { identifier: 'ali@example.com', password: 'pw-1', device_label: LABEL, platform: 'web' }],
  ['requestPasswordReset', ['ali@example.com'], 'POST', '/auth/password/reset/request', {}, { identifier: 'ali@example.com' }],
  ['confirmPasswordReset', ['ali@example.com', '123456', 'new-pw'], 'POST', '/auth/password/reset/confirm', {}, { identifier: 'ali@example.com', code: '123456', new_password: 'new-pw', device_label: LABEL, platform: 'web' }],
  ['credentials', [], 'GET', '/auth/credentials', {}, undefined],
  ['setPassword', ['new-pw', 'old-pw'], 'POST', '/auth/password/set', {}, { new_password: 'new-pw', current_password: 'old-pw' }],
  ['requestEmailVerify', ['ali@example.com'], 'POST', '/auth/email/verify/request', {}, { email: 'ali@example.com' }],
  ['confirmEmail', ['123456'], 'POST', '/auth/email/verify/confirm', {}, { code: '123456' }],
  ['onboardingDone', [], 'POST', '/auth/me/onboarding-done', {}, undefined],
  ['me', [], 'GET', '/auth/me', {}, undefined],
  ['updateMe', [REC], 'PATCH', '/auth/me', {}, REC],
  ['sessions', [], 'GET', '/auth/sessions', {}, undefined],
  ['revokeSession', ['session-9'], 'DELETE', '/auth/sessions/session-9', {}, undefined],
  ['logoutAll', [], 'POST', '/auth/logout-all', {}, undefined],
  ['projects', [], 'GET', '/projects', {}, undefined],
  ['project', [7], 'GET', '/projects/7', {}, undefined],
  ['getProject', [7], 'GET', '/projects/7', {}, undefined],
  ['createProject', ['انبار ۲'], 'POST', '/projects', {}, { name: 'انبار ۲' }],
  ['patchProject', [7, REC], 'PATCH', '/projects/7', {}, REC],
  ['myRole', [7], 'GET', '/projects/7/me', {}, undefined],
  ['listMembers', [7], 'GET', '/projects/7/members', {}, undefined],
  ['addMember', [7, REC], 'POST', '/projects/7/members', {}, REC],
  ['updateMember', [7, 'member-8', REC], 'PATCH', '/projects/7/members/member-8', {}, REC],
  ['listRoles', [7], 'GET', '/projects/7/roles', {}, undefined],
  ['roleDetail', [7, 'site_engineer'], 'GET', '/projects/7/roles/site_engineer', {}, undefined],
  ['setRolePermissions', [7, 'site_engineer', ['hse.read', 'task.write']], 'PUT', '/projects/7/roles/site_engineer/permissions', {}, { permissions: ['hse.read', 'task.write'] }],
  ['listInvitations', [7], 'GET', '/projects/7/invitations', {}, undefined],
  ['invite', [7, REC], 'POST', '/projects/7/invitations', {}, REC],
  ['revokeInvitation', [7, 'invitation-12'], 'DELETE', '/projects/7/invitations/invitation-12', {}, undefined],
  ['redeemInvitation', [REC], 'POST', '/invitations/redeem', {}, REC],
  ['listAudit', [7, 'member.add'], 'GET', '/projects/7/audit', { action: 'member.add' }, undefined],
  ['myOrg', [], 'GET', '/orgs/me', {}, undefined],
  ['moduleCatalog', [], 'GET', '/orgs/modules', {}, undefined],
  ['professionalRoles', [], 'GET', '/orgs/roles', {}, undefined],
  ['permissionCatalog', [], 'GET', '/orgs/permissions', {}, undefined],
  ['onboarding', [REC], 'POST', '/orgs/me/onboarding', {}, REC],
  ['setPackage', [['hse', 'warehouse']], 'PUT', '/orgs/me/package', {}, { modules: ['hse', 'warehouse'] }],
  ['orgMembers', [], 'GET', '/orgs/me/members', {}, undefined],
  ['updateOrgMember', ['member-8', REC], 'PATCH', '/orgs/me/members/member-8', {}, REC],
  ['listNotifications', [], 'GET', '/me/notifications', {}, undefined],
  ['readNotification', ['notification-14'], 'POST', '/me/notifications/notification-14/read', {}, undefined],
  ['readAllNotifications', [], 'POST', '/me/notifications/read-all', {}, undefined],
  ['reports', [7], 'GET', '/projects/7/daily-reports', {}, undefined],
  ['getReport', [7, DAY], 'GET', `/projects/7/daily-reports/${DAY}`, {}, undefined],
  ['patchReport', [7, DAY, REC], 'PATCH', `/projects/7/daily-reports/${DAY}`, {}, REC],
  ['compileReport', [7, DAY], 'POST', `/projects/7/daily-reports/${DAY}/compile`, {}, undefined],
  ['approveReport', [7, DAY], 'POST', `/projects/7/daily-reports/${DAY}/approve`, {}, undefined],
  ['reportPdf', [7, DAY], 'GET', `/projects/7/daily-reports/${DAY}/pdf`, {}, undefined],
  ['reportXlsx', [7, DAY], 'GET', `/projects/7/daily-reports/${DAY}/xlsx`, {}, undefined],
  ['weatherReportFields', [7, DAY], 'GET', '/projects/7/weather/report-fields', { day: DAY }, undefined],
  ['listAttendance', [7, DAY], 'GET', '/projects/7/attendance', { day: DAY }, undefined],
  ['createAttendance', [7, REC], 'POST', '/projects/7/attendance', {}, REC],
  ['listWorkLogs', [7], 'GET', '/projects/7/work-logs', {}, undefined],
  ['createWorkLog', [7, REC], 'POST', '/projects/7/work-logs', {}, REC],
  ['listPhotos', [7, { day: DAY, album_id: 'al3' }], 'GET', '/projects/7/photos', { day: DAY, album_id: 'al3' }, undefined],
  ['selectPhoto', [7, 'photo-7', true], 'PATCH', '/projects/7/photos/photo-7', {}, { in_report: true }],
  ['deletePhoto', [7, 'photo-7'], 'DELETE', '/projects/7/photos/photo-7', {}, undefined],
  ['photoUrl', [7, 'photo-7'], 'GET', '/projects/7/photos/photo-7/url', {}, undefined],
  ['listAlbums', [7], 'GET', '/projects/7/photo-albums', {}, undefined],
  ['createAlbum', [7, 'انبار ۲'], 'POST', '/projects/7/photo-albums', {}, { name: 'انبار ۲' }],
  ['renameAlbum', [7, 'album-7', 'انبار ۲'], 'PATCH', '/projects/7/photo-albums/album-7', {}, { name: 'انبار ۲' }],
  ['deleteAlbum', [7, 'album-7'], 'DELETE', '/projects/7/photo-albums/album-7', {}, undefined],
  ['setAlbumPhotos', [7, 'album-7', ['ph1', 'ph2'], false], 'POST', '/projects/7/photo-albums/album-7/photos', {}, { photo_ids: ['ph1', 'ph2'], member: false }],
  ['dashboard', [7], 'GET', '/projects/7/dashboard', {}, undefined],
  ['safetyKpi', [7, '2024-03-01', '2024-04-01'], 'GET', '/projects/7/safety/kpi', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['weather', [7], 'GET', '/projects/7/weather', {}, undefined],
  ['setWeatherLocation', [7, REC], 'PUT', '/projects/7/weather/location', {}, REC],
  ['weatherCities', ['تهران'], 'GET', '/weather/cities', { q: 'تهران' }, undefined],
  ['warehouseCoding', [7], 'GET', '/projects/7/warehouse/coding', {}, undefined],
  ['warehouseRegister', [7], 'GET', '/projects/7/warehouse/register', {}, undefined],
  ['createWarehouseItem', [7, REC], 'POST', '/projects/7/warehouse/items', {}, REC],
  ['updateWarehouseItem', [7, 'item-6', REC], 'PATCH', '/projects/7/warehouse/items/item-6', {}, REC],
  ['listMaterials', [7, DAY], 'GET', '/projects/7/material-movements', { day: DAY }, undefined],
  ['createWarehouseMovement', [7, REC], 'POST', '/projects/7/warehouse/movements', {}, REC],
  ['consignments', [7], 'GET', '/projects/7/warehouse/consignments', {}, undefined],
  ['createConsignment', [7, REC], 'POST', '/projects/7/warehouse/consignments', {}, REC],
  ['returnConsignment', [7, 'consignment-13', '2024-03-09'], 'POST', '/projects/7/warehouse/consignments/consignment-13/return', {}, { returned_on: '2024-03-09' }],
  ['stockCounts', [7], 'GET', '/projects/7/warehouse/stock-counts', {}, undefined],
  ['createStockCount', [7, REC], 'POST', '/projects/7/warehouse/stock-counts', {}, REC],
  ['warehouseDashboard', [7], 'GET', '/projects/7/warehouse/dashboard', {}, undefined],
  ['financeAccounts', [7], 'GET', '/projects/7/finance/accounts', {}, undefined],
  ['createCashAccount', [7, REC], 'POST', '/projects/7/finance/accounts', {}, REC],
  ['financeTransactions', [7, { from: '2024-03-01', to: '2024-04-01' }], 'GET', '/projects/7/finance/transactions', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['createFinanceTx', [7, REC], 'POST', '/projects/7/finance/transactions', {}, REC],
  ['voidFinanceTx', [7, 'transaction-13', 'ثبت تکراری'], 'POST', '/projects/7/finance/transactions/transaction-13/void', {}, { reason: 'ثبت تکراری' }],
  ['financeSummary', [7, '2024-03-01', '2024-04-01'], 'GET', '/projects/7/finance/summary', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['financeCategories', [7], 'GET', '/projects/7/finance/categories', {}, undefined],
  ['receiptPresign', [7], 'POST', '/projects/7/finance/receipts/presign', {}, undefined],
  ['listEquipment', [7], 'GET', '/projects/7/equipment', {}, undefined],
  ['getEquipment', [7, 'equipment-11'], 'GET', '/projects/7/equipment/equipment-11', {}, undefined],
  ['createEquipment', [7, REC], 'POST', '/projects/7/equipment', {}, REC],
  ['updateEquipment', [7, 'equipment-11', REC], 'PATCH', '/projects/7/equipment/equipment-11', {}, REC],
  ['createEquipmentLog', [7, 'equipment-11', REC], 'POST', '/projects/7/equipment/equipment-11/logs', {}, REC],
  ['listHseEvents', [7, 'simple'], 'GET', '/projects/7/hse-events', { kind: 'simple' }, undefined],
  ['createHseEvent', [7, REC], 'POST', '/projects/7/hse-events', {}, REC],
  ['updateHseEvent', [7, 'event-7', REC], 'PATCH', '/projects/7/hse-events/event-7', {}, REC],
  ['safetyConfig', [7], 'GET', '/projects/7/safety/config', {}, undefined],
  ['updateSafetyConfig', [7, REC], 'PUT', '/projects/7/safety/config', {}, REC],
  ['listSafetyEvents', [7], 'GET', '/projects/7/safety/events', {}, undefined],
  ['createSafetyEvent', [7, REC], 'POST', '/projects/7/safety/events', {}, REC],
  ['safetyScorecard', [7, '2024-03-01', '2024-04-01'], 'GET', '/projects/7/safety/scorecard', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['listNcrs', [7], 'GET', '/projects/7/ncrs', {}, undefined],
  ['createNcr', [7, REC], 'POST', '/projects/7/ncrs', {}, REC],
  ['updateNcr', [7, 'ncr-5', REC], 'PATCH', '/projects/7/ncrs/ncr-5', {}, REC],
  ['listChecklistTemplates', [7], 'GET', '/projects/7/checklist-templates', {}, undefined],
  ['createChecklistTemplate', [7, REC], 'POST', '/projects/7/checklist-templates', {}, REC],
  ['listChecklistRuns', [7], 'GET', '/projects/7/checklist-runs', {}, undefined],
  ['createChecklistRun', [7, REC], 'POST', '/projects/7/checklist-runs', {}, REC],
  ['listPpeIssues', [7, { returned: false }], 'GET', '/projects/7/safety/ppe-issues', { returned: false }, undefined],
  ['createPpeIssue', [7, REC], 'POST', '/projects/7/safety/ppe-issues', {}, REC],
  ['updatePpeIssue', [7, 'issue-7', REC], 'PATCH', '/projects/7/safety/ppe-issues/issue-7', {}, REC],
  ['listTbm', [7], 'GET', '/projects/7/safety/tbm', {}, undefined],
  ['createTbm', [7, REC], 'POST', '/projects/7/safety/tbm', {}, REC],
  ['scheduleAnalysis', [7], 'GET', '/projects/7/schedule/analysis', {}, undefined],
  ['createScheduleTask', [7, REC], 'POST', '/projects/7/schedule/tasks', {}, REC],
  ['updateScheduleTask', [7, 'task-6', REC], 'PATCH', '/projects/7/schedule/tasks/task-6', {}, REC],
  ['deleteScheduleTask', [7, 'task-6'], 'DELETE', '/projects/7/schedule/tasks/task-6', {}, undefined],
  ['scheduleSettings', [7], 'GET', '/projects/7/schedule/settings', {}, undefined],
  ['setScheduleSettings', [7, 5], 'PUT', '/projects/7/schedule/settings', {}, { alert_lead_days: 5 }],
  ['importMsProject', [7, '<Project/>'], 'POST', '/projects/7/schedule/import-msproject', {}, { xml: '<Project/>' }],
  ['contractors', [7], 'GET', '/projects/7/contractors', {}, undefined],
  ['createContractor', [7, REC], 'POST', '/projects/7/contractors', {}, REC],
  ['updateContractor', [7, 'contractor-12', REC], 'PATCH', '/projects/7/contractors/contractor-12', {}, REC],
  ['deleteContractor', [7, 'contractor-12'], 'DELETE', '/projects/7/contractors/contractor-12', {}, undefined],
  ['contracts', [7], 'GET', '/projects/7/contracts', {}, undefined],
  ['contract', [7, 'contract-10'], 'GET', '/projects/7/contracts/contract-10', {}, undefined],
  ['createContract', [7, REC], 'POST', '/projects/7/contracts', {}, REC],
  ['updateContract', [7, 'contract-10', REC], 'PATCH', '/projects/7/contracts/contract-10', {}, REC],
  ['statements', [7, 'contract-10'], 'GET', '/projects/7/contracts/contract-10/statements', {}, undefined],
  ['createStatement', [7, 'contract-10', REC], 'POST', '/projects/7/contracts/contract-10/statements', {}, REC],
  ['deleteStatement', [7, 'contract-10', 'statement-11'], 'DELETE', '/projects/7/contracts/contract-10/statements/statement-11', {}, undefined],
  ['submitStatement', [7, 'contract-10', 'statement-11'], 'POST', '/projects/7/contracts/contract-10/statements/statement-11/submit', {}, undefined],
  ['decideStatement', [7, 'contract-10', 'statement-11', REC], 'POST', '/projects/7/contracts/contract-10/statements/statement-11/decide', {}, REC],
  ['tasks', [7, { assignee: 'u5', status: 'open' }], 'GET', '/projects/7/tasks', { assignee: 'u5', status: 'open' }, undefined],
  ['createTask', [7, REC], 'POST', '/projects/7/tasks', {}, REC],
  ['updateTask', [7, 'task-6', REC], 'PATCH', '/projects/7/tasks/task-6', {}, REC],
  ['setTaskStatus', [7, 'task-6', 'done'], 'POST', '/projects/7/tasks/task-6/status', {}, { status: 'done' }],
  ['deleteTask', [7, 'task-6'], 'DELETE', '/projects/7/tasks/task-6', {}, undefined],
  ['quotations', [7, 'done'], 'GET', '/projects/7/quotations', { status: 'done' }, undefined],
  ['quotation', [7, 'quotation-11'], 'GET', '/projects/7/quotations/quotation-11', {}, undefined],
  ['createQuotation', [7, REC], 'POST', '/projects/7/quotations', {}, REC],
  ['quotationPresign', [7, 'نقشه.pdf', 2048], 'POST', '/projects/7/quotations/presign', {}, { file_name: 'نقشه.pdf', size: 2048 }],
  ['quotationItemUrl', [7, 'quotation-11', 'item-6'], 'GET', '/projects/7/quotations/quotation-11/items/item-6/url', {}, undefined],
  ['sendQuotation', [7, 'quotation-11'], 'POST', '/projects/7/quotations/quotation-11/send', {}, undefined],
  ['decideQuotation', [7, 'quotation-11', REC], 'POST', '/projects/7/quotations/quotation-11/decide', {}, REC],
  ['estimateCatalog', [7], 'GET', '/projects/7/estimate/catalog', {}, undefined],
  ['estimateSheets', [7], 'GET', '/projects/7/estimate/sheets', {}, undefined],
  ['createEstimateSheet', [7, REC], 'POST', '/projects/7/estimate/sheets', {}, REC],
  ['estimateSheet', [7, 'sheet-7'], 'GET', '/projects/7/estimate/sheets/sheet-7', {}, undefined],
  ['estimateMaterials', [7, 'sheet-7'], 'GET', '/projects/7/estimate/sheets/sheet-7/materials', {}, undefined],
  ['addEstimateLine', [7, 'sheet-7', REC], 'POST', '/projects/7/estimate/sheets/sheet-7/lines', {}, REC],
  ['updateEstimateLine', [7, 'sheet-7', 'line-6', REC], 'PATCH', '/projects/7/estimate/sheets/sheet-7/lines/line-6', {}, REC],
  ['deleteEstimateLine', [7, 'sheet-7', 'line-6'], 'DELETE', '/projects/7/estimate/sheets/sheet-7/lines/line-6', {}, undefined],
  ['setEstimatePrice', [7, 'concrete', REC], 'PUT', '/projects/7/estimate/prices/concrete', {}, REC],
  ['setEstimateAssumption', [7, 'concrete', 1.25], 'PUT', '/projects/7/estimate/assumptions/concrete', {}, { value: 1.25 }],
  ['setEstimateFactor', [7, 'concrete', 1.25], 'PUT', '/projects/7/estimate/factors/concrete', {}, { value: 1.25 }],
  ['runEstimateTool', [7, 'concrete', { L: 6, w: 12 }], 'POST', '/projects/7/estimate/tools/concrete', {}, { values: { L: 6, w: 12 } }],
  ['runEstimateRule', [7, 'concrete', { L: 6, w: 12 }], 'POST', '/projects/7/estimate/rules/concrete', {}, { values: { L: 6, w: 12 } }],
  ['runEstimateBeam', [7, 'simple', { L: 6, w: 12 }], 'POST', '/projects/7/estimate/beams/simple', {}, { values: { L: 6, w: 12 } }],
  ['runEstimateSteel', [7, 'simple', REC], 'POST', '/projects/7/estimate/steel-design/simple', {}, REC],
  ['listMeetings', [7], 'GET', '/projects/7/meetings', {}, undefined],
  ['getMeeting', [7, 'meeting-9'], 'GET', '/projects/7/meetings/meeting-9', {}, undefined],
  ['createMeeting', [7, REC], 'POST', '/projects/7/meetings', {}, REC],
  ['updateMeeting', [7, 'meeting-9', REC], 'PUT', '/projects/7/meetings/meeting-9', {}, REC],
  ['createActionItem', [7, 'meeting-9', REC], 'POST', '/projects/7/meetings/meeting-9/action-items', {}, REC],
  ['updateActionItem', [7, 'item-6', REC], 'PATCH', '/projects/7/action-items/item-6', {}, REC],
  ['listApprovalChains', [7], 'GET', '/projects/7/approval-chains', {}, undefined],
  ['createApprovalChain', [7, REC], 'POST', '/projects/7/approval-chains', {}, REC],
  ['listApprovals', [7], 'GET', '/projects/7/approvals', {}, undefined],
  ['getApproval', [7, 'approval-10'], 'GET', '/projects/7/approvals/approval-10', {}, undefined],
  ['createApproval', [7, REC], 'POST', '/projects/7/approvals', {}, REC],
  ['actApproval', [7, 'approval-10', REC], 'POST', '/projects/7/approvals/approval-10/act', {}, REC],
  ['listForms', [7], 'GET', '/projects/7/forms', {}, undefined],
  ['createForm', [7, REC], 'POST', '/projects/7/forms', {}, REC],
  ['submitForm', [7, 'form-6', { q1: 'بله' }], 'POST', '/projects/7/forms/form-6/submissions', {}, { data: { q1: 'بله' } }],
  ['listSubmissions', [7, 'form-6'], 'GET', '/projects/7/forms/form-6/submissions', {}, undefined],
  ['listDocuments', [7], 'GET', '/projects/7/documents', {}, undefined],
  ['getDocument', [7, 'document-10'], 'GET', '/projects/7/documents/document-10', {}, undefined],
  ['docPresign', [7, 'نقشه.pdf', 2048], 'POST', '/projects/7/documents/presign', {}, { file_name: 'نقشه.pdf', size: 2048 }],
  ['createDocument', [7, REC], 'POST', '/projects/7/documents', {}, REC],
  ['addDocVersion', [7, 'document-10', REC], 'POST', '/projects/7/documents/document-10/versions', {}, REC],
  ['docVersionUrl', [7, 'document-10', 'version-9'], 'GET', '/projects/7/documents/document-10/versions/version-9/url', {}, undefined],
  ['letters', [7, 'inbox'], 'GET', '/projects/7/letters', { box: 'inbox' }, undefined],
  ['lettersUnread', [7], 'GET', '/projects/7/letters/unread', {}, undefined],
  ['letter', [7, 'letter-8'], 'GET', '/projects/7/letters/letter-8', {}, undefined],
  ['letterThread', [7, 'letter-8'], 'GET', '/projects/7/letters/letter-8/thread', {}, undefined],
  ['createLetter', [7, REC], 'POST', '/projects/7/letters', {}, REC],
  ['updateLetter', [7, 'letter-8', REC], 'PATCH', '/projects/7/letters/letter-8', {}, REC],
  ['sendLetter', [7, 'letter-8'], 'POST', '/projects/7/letters/letter-8/send', {}, undefined],
  ['deleteLetter', [7, 'letter-8'], 'DELETE', '/projects/7/letters/letter-8', {}, undefined],
  ['ticketCategories', [], 'GET', '/ticket-categories', {}, undefined],
  ['tickets', [7, { mine: true, kind: 'support', status: 'open' }], 'GET', '/projects/7/tickets', { mine: true, kind: 'support', status: 'open' }, undefined],
  ['ticket', [7, 'ticket-8'], 'GET', '/projects/7/tickets/ticket-8', {}, undefined],
  ['createTicket', [7, REC], 'POST', '/projects/7/tickets', {}, REC],
  ['setTicketStatus', [7, 'ticket-8', 'done'], 'POST', '/projects/7/tickets/ticket-8/status', {}, { status: 'done' }],
  ['ticketComments', [7, 'ticket-8'], 'GET', '/projects/7/tickets/ticket-8/comments', {}, undefined],
  ['addTicketComment', [7, 'ticket-8', 'لطفاً بررسی شود', true], 'POST', '/projects/7/tickets/ticket-8/comments', {}, { body: 'لطفاً بررسی شود', internal: true }],
  ['performance', [7, '2024-03-01', '2024-04-01'], 'GET', '/projects/7/performance', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['myPerformance', [7, '2024-03-01', '2024-04-01'], 'GET', '/projects/7/performance/me', { from: '2024-03-01', to: '2024-04-01' }, undefined],
  ['performanceConfig', [7], 'GET', '/projects/7/performance/config', {}, undefined],
  ['savePerformanceConfig', [7, REC], 'PUT', '/projects/7/performance/config', {}, REC],
]

describe('api catalogue', () => {
  it('has exactly the methods of the catalogue', () => {
    expect(Object.keys(api).sort()).toEqual(CATALOGUE.map(([name]) => name).sort())
  })

  it.each(CATALOGUE)('%s', async (name, args, verb, path, query, body) => {
    await call(name, args)
    const request = only()
    expect(request.method).toBe(verb)
    expect(request.path).toBe(path)
    expect(request.params).toEqual(query)
    expect(request.body).toEqual(body)
  })
})

describe('sign-in bodies', () => {
  it.each<[string, unknown[]]>([
    ['verifyOtp', ['09121234567', '123456']],
    ['passwordLogin', ['09121234567', 'pw-1']],
    ['confirmPasswordReset', ['09121234567', '123456', 'new-pw']],
  ])('%s takes the device label when it is called', async (name, args) => {
    await call(name, args)
    userAgent = UA_EDGE_WINDOWS
    await call(name, args)
    expect(sent.map((s) => s.body)).toEqual([
      expect.objectContaining({ device_label: 'Firefox روی لینوکس', platform: 'web' }),
      expect.objectContaining({ device_label: 'Edge روی ویندوز', platform: 'web' }),
    ])
  })

  it('hands back the sign-in answer for setSession', async () => {
    answer = () => ({ data: '{"token":"T1","refresh_token":"R1","phone":"09121234567"}' })
    const signedIn = await api.verifyOtp('09121234567', '123456')
    expect(signedIn).toEqual({ token: 'T1', refresh_token: 'R1', phone: '09121234567' })
  })
})

describe('absent values', () => {
  it.each<[string, unknown[]]>([
    ['listAttendance', [7]],
    ['listMaterials', [7]],
    ['weatherReportFields', [7]],
    ['listHseEvents', [7]],
    ['listAudit', [7]],
    ['quotations', [7]],
    ['letters', [7]],
    ['weatherCities', []],
    ['safetyKpi', [7]],
    ['financeSummary', [7, '2024-03-01']],
    ['financeTransactions', [7]],
    ['financeTransactions', [7, { to: undefined }]],
    ['listPhotos', [7]],
    ['listPhotos', [7, { day: undefined, album_id: null }]],
    ['listPpeIssues', [7, {}]],
    ['tasks', [7, { status: undefined }]],
    ['tickets', [7, {}]],
    ['performance', [7, undefined, undefined]],
  ])('%s %j sends no empty query parameter', async (name, args) => {
    await call(name, args)
    const { url } = only()
    if (name === 'financeSummary') expect(url).toMatch(/\?from=2024-03-01$/)
    else expect(url).not.toContain('?')
  })

  it('sends the filter keys as the client writes them, false included', async () => {
    await api.listPpeIssues(7, { returned: false })
    await api.tickets(7, { mine: true })
    await api.listPhotos('7', { album_id: 12 })
    expect(sent.map((s) => s.url)).toEqual([
      '/api/v1/projects/7/safety/ppe-issues?returned=false',
      '/api/v1/projects/7/tickets?mine=true',
      '/api/v1/projects/7/photos?album_id=12',
    ])
  })

  it('leaves a filter key out of the query when the catalogue does not name it', async () => {
    const filter = { status: 'open', page: 2 }
    await api.tasks(7, filter)
    expect(only().url).toBe('/api/v1/projects/7/tasks?status=open')
  })

  it('sends list values once per element', async () => {
    await api.tasks(7, { status: ['open', 'doing'], assignee: 'u5' })
    expect(only().url).toBe('/api/v1/projects/7/tasks?assignee=u5&status[]=open&status[]=doing')
  })

  it('leaves an absent body value out of the JSON', async () => {
    await api.setPassword('new-pw')
    const { rawBody } = only()
    expect(JSON.parse(rawBody as string)).toEqual({ new_password: 'new-pw' })
    expect(rawBody).not.toContain('current_password')
  })

  it.each<[string, unknown[], Record<string, unknown>]>([
    ['addTicketComment', [7, 't1', 'متن'], { body: 'متن', internal: false }],
    ['addTicketComment', [7, 't1', 'متن', undefined], { body: 'متن', internal: false }],
    ['addTicketComment', [7, 't1', 'متن', true], { body: 'متن', internal: true }],
    ['setAlbumPhotos', [7, 'a1', ['p1']], { photo_ids: ['p1'], member: true }],
    ['setAlbumPhotos', [7, 'a1', ['p1'], false], { photo_ids: ['p1'], member: false }],
  ])('%s %j fills its default', async (name, args, body) => {
    await call(name, args)
    expect(only().body).toEqual(body)
  })

  it.each<[string, unknown[]]>([
    ['receiptPresign', [7]],
    ['onboardingDone', []],
    ['compileReport', [7, DAY]],
  ])('%s posts with neither body nor query', async (name, args) => {
    await call(name, args)
    const request = only()
    expect(request.method).toBe('POST')
    expect(request.rawBody).toBeUndefined()
    expect(request.url).not.toContain('?')
  })
})

describe('path parameters', () => {
  it('keeps a "/", "?" or "#" inside its own segment', async () => {
    await api.updateLetter(7, 'a/../b?x=1#y', { subject: 'س' })
    await api.getReport('7', '۱۴۰۳/۰۱/۰۵')
    expect(sent.map((s) => s.path)).toEqual([
      '/projects/7/letters/a%2F..%2Fb%3Fx%3D1%23y',
      `/projects/7/daily-reports/${encodeURIComponent('۱۴۰۳/۰۱/۰۵')}`,
    ])
  })

  it.each<[string, unknown]>([
    ['empty', ''],
    ['dot', '.'],
    ['dot dot', '..'],
    ['missing', undefined],
    ['not a number', Number.NaN],
  ])('refuses a %s segment without sending anything', async (_, id) => {
    const failure = await call('updateLetter', [7, id, { subject: 'س' }]).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(BadPathParamError)
    expect(errText(failure, 'ذخیره نشد')).toBe('شناسهٔ درخواست نامعتبر است')
    expect(sent).toHaveLength(0)
  })
})

describe('answers', () => {
  it('hands back the parsed JSON body', async () => {
    answer = () => ({ data: '{"display_name":null,"phone":"09121234567","needs_onboarding":true}' })
    const me = await api.me()
    expect(me).toEqual({ display_name: null, phone: '09121234567', needs_onboarding: true })
  })

  it('goes through the session client: bearer header included', async () => {
    useSession.getState().setSession({ token: 'T7', refresh_token: 'R7' })
    await api.projects()
    expect(only().authorization).toBe('Bearer T7')
  })

  it('rejects with the client error, status and body kept', async () => {
    answer = () => ({ status: 409, data: { detail: 'این نامه قبلاً ارسال شده است' } })
    const failure = await api.sendLetter(7, 'l1').catch((e: unknown) => e)
    expect(axiosStatus(failure)).toBe(409)
    expect(errText(failure, 'ارسال نشد')).toBe('این نامه قبلاً ارسال شده است')
  })

  // Like the browser: bytes only when asked for them, otherwise text that the client parses.
  function download(body: string, type: string): Answer {
    return (config) => ({
      headers: new AxiosHeaders({ 'Content-Type': type }),
      data: config.responseType === 'arraybuffer' ? new TextEncoder().encode(body).buffer : body,
    })
  }

  it.each(['reportPdf', 'reportXlsx'] as const)('%s hands back bytes, even when they look like JSON', async (name) => {
    answer = download('{"not":"parsed"}', 'application/json')
    const blob = await api[name](7, DAY)
    expect(blob).toBeInstanceOf(Blob)
    expect(blob.type).toBe('application/json')
    expect(await blob.text()).toBe('{"not":"parsed"}')
    expect(only().responseType).toBe('arraybuffer')
  })

  it('keeps the bytes of a real PDF as they are', async () => {
    const bytes = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x80])
    answer = () => ({ headers: new AxiosHeaders({ 'Content-Type': 'application/pdf' }), data: bytes.buffer })
    const blob = await api.reportPdf(7, DAY)
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes)
  })

  it('shows the server text of a failed download', async () => {
    answer = (config) => ({
      status: 404,
      data: config.responseType === 'arraybuffer'
        ? new TextEncoder().encode('{"detail":"گزارش این روز هنوز ساخته نشده"}').buffer
        : '{"detail":"گزارش این روز هنوز ساخته نشده"}',
    })
    const failure = await api.reportXlsx(7, DAY).catch((e: unknown) => e)
    expect(axiosStatus(failure)).toBe(404)
    expect(errText(failure, 'دانلود نشد')).toBe('گزارش این روز هنوز ساخته نشده')
  })
})

function axiosStatus(failure: unknown): number | undefined {
  return failure instanceof AxiosError ? failure.response?.status : undefined
}

describe('argument and answer types', () => {
  it('answer the shared records, or what the caller names', async () => {
    const calls = [api.me(), api.projects(), api.myRole(7), api.listNcrs(7), api.listNcrs<{ id: string }[]>(7)] as const
    expectTypeOf(calls[0]).resolves.toEqualTypeOf<Me>()
    expectTypeOf(calls[1]).resolves.toEqualTypeOf<Project[]>()
    expectTypeOf(calls[2]).resolves.toEqualTypeOf<MyRole>()
    expectTypeOf(calls[3]).resolves.toBeUnknown()
    expectTypeOf(calls[4]).resolves.toEqualTypeOf<{ id: string }[]>()
    await Promise.all(calls)
    expect(sent.map((s) => s.path)).toEqual(['/auth/me', '/projects', '/projects/7/me', '/projects/7/ncrs', '/projects/7/ncrs'])
  })

  it('take the arguments of the catalogue', () => {
    expectTypeOf(api.selectPhoto).parameters.toEqualTypeOf<[Id, Id, boolean]>()
    expectTypeOf(api.listAttendance).parameters.toEqualTypeOf<[Id, string?]>()
    expectTypeOf(api.setPassword).parameters.toEqualTypeOf<[string, string?]>()
    expectTypeOf(api.setRolePermissions).parameters.toEqualTypeOf<[Id, string, readonly string[]]>()
    expectTypeOf(api.addTicketComment).parameters.toEqualTypeOf<[Id, Id, string, boolean?]>()
    expectTypeOf(api.reportPdf).returns.resolves.toEqualTypeOf<Blob>()
    // @ts-expect-error the project id comes first and is required
    expectTypeOf(api.listAttendance).toBeCallableWith()
    // @ts-expect-error in_report is a boolean
    expectTypeOf(api.selectPhoto).toBeCallableWith(7, 'p1', 'yes')
    // @ts-expect-error the photo filter has no such key
    expectTypeOf(api.listPhotos).toBeCallableWith(7, { albumId: 3 })
  })
})
