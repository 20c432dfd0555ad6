// `api`: one asynchronous method per REST endpoint, built from the table in apiTable.ts and
// sent through `httpClient`, so every call carries the bearer header and the 401 renewal.
import axios, { AxiosHeaders, type AxiosRequestConfig } from 'axios'
import { deviceLabel } from './deviceLabel'
import { httpClient } from './httpClient'
import type { SignInAnswer } from './session'
import {
  endpoints,
  type ArgSlot,
  type ArgTypes,
  type EndpointName,
  type Endpoint,
  type Endpoints,
} from './apiTable'

export type {
  DateRange,
  Id,
  InvitationRedeem,
  Many,
  PageRecord,
  PhotoFilter,
  PpeFilter,
  TaskFilter,
  TicketFilter,
} from './apiTable'

// ---------------------------------------------------------------- shared records

/** The signed-in user (answer of `me` and `updateMe`). */
export interface Me {
  /** Null or empty while the user has given no name. */
  display_name: string | null
  phone: string
  /** True sends the user to the first-run page. */
  needs_onboarding: boolean
}

/** A project: the list gives id, name, mode and code; the detail adds the report header. */
export interface Project {
  id: string
  name: string
  /** "solo" for a one-person project; any other value is a team project. */
  mode?: string
  code?: string
  client_name?: string
  manager_name?: string
  contract_no?: string
  work_hours?: string
}

/** `createProject` answers at least the new id. */
export type CreatedProject = Pick<Project, 'id'> & Partial<Omit<Project, 'id'>>

/** The user's standing in one project (answer of `myRole`). */
export interface MyRole {
  /** Same form as `Member.user_id`. */
  user_id: string
  role_title: string
  permissions: string[]
}

/** What a presign endpoint answers: PUT the bytes to `url`, keep `key` on the record. */
export interface PresignAnswer {
  url: string
  key: string
  content_type?: string
}

/** A signed read link, opened or fetched as it is. */
export interface SignedLink {
  url: string
}

/** Answers whose shape this module knows; every other method answers what its page expects. */
interface KnownResults {
  verifyOtp: SignInAnswer
  passwordLogin: SignInAnswer
  confirmPasswordReset: SignInAnswer
  me: Me
  updateMe: Me
  projects: Project[]
  project: Project
  getProject: Project
  createProject: CreatedProject
  myRole: MyRole
  photoUrl: SignedLink
  docVersionUrl: SignedLink
  quotationItemUrl: SignedLink
  docPresign: PresignAnswer
  quotationPresign: PresignAnswer
  receiptPresign: PresignAnswer
}

// ---------------------------------------------------------------- method types

type ArgTuple<L> = L extends readonly [infer H, ...infer R]
  ? H extends `${infer N extends keyof ArgTypes}?`
    ? [ArgTypes[N]?, ...ArgTuple<R>]
    : H extends keyof ArgTypes
      ? [ArgTypes[H], ...ArgTuple<R>]
      : never
  : []

type ArgsOf<K extends EndpointName> = Endpoints[K] extends { args: infer L } ? ArgTuple<L> : []

type DefaultResult<K extends EndpointName> = K extends keyof KnownResults ? KnownResults[K] : unknown

/** A JSON method answers the parsed body; the caller may name the shape it expects. */
export type ApiMethod<K extends EndpointName> = Endpoints[K] extends { binary: true }
  ? (...args: ArgsOf<K>) => Promise<Blob>
  : <R = DefaultResult<K>>(...args: ArgsOf<K>) => Promise<R>

export type Api = { readonly [K in EndpointName]: ApiMethod<K> }

// ---------------------------------------------------------------- builder

/** A path parameter that would change which endpoint is reached. */
export class BadPathParamError extends Error {
  constructor(readonly param: string) {
    super('شناسهٔ درخواست نامعتبر است')
    this.name = 'BadPathParamError'
  }
}

// Encoded so that "/", "?" or "#" in an id stay inside its segment; an empty or dot segment
// would still be resolved away by the URL, so it never goes out.
function pathSegment(name: string, value: unknown): string {
  const text = typeof value === 'number' && Number.isFinite(value) ? String(value) : value
  if (typeof text !== 'string' || text === '' || text === '.' || text === '..') {
    throw new BadPathParamError(name)
  }
  return encodeURIComponent(text)
}

function fillPath(path: string, args: Record<string, unknown>): string {
  return path.replace(/\{(\w+)\}/g, (_, name: string) => pathSegment(name, args[name]))
}

function argValue(ref: string, args: Record<string, unknown>): unknown {
  const dot = ref.indexOf('.')
  if (dot < 0) return args[ref]
  const holder = args[ref.slice(0, dot)]
  return holder !== null && typeof holder === 'object' ? (holder as Record<string, unknown>)[ref.slice(dot + 1)] : undefined
}

/** Wire keys whose value is absent are left out. */
function pick(map: Readonly<Record<string, string>>, args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [wire, ref] of Object.entries(map)) {
    const value = argValue(ref, args)
    if (value !== undefined) out[wire] = value
  }
  return out
}

function argName(slot: ArgSlot): string {
  return slot.endsWith('?') ? slot.slice(0, -1) : slot
}

// Tagged rather than `instanceof`: the buffer may come from another realm (frame, worker).
function isBytes(data: unknown): data is ArrayBuffer | ArrayBufferView {
  return Object.prototype.toString.call(data) === '[object ArrayBuffer]' || ArrayBuffer.isView(data)
}

// The server's error body of a download arrives as bytes too; decoded, it shows its detail.
function decodeErrorBody(error: unknown): void {
  if (!axios.isAxiosError(error) || !error.response || !isBytes(error.response.data)) return
  const text = new TextDecoder().decode(error.response.data)
  try {
    error.response.data = JSON.parse(text)
  } catch {
    error.response.data = text
  }
}

function toBlob(data: unknown, type: string): Blob {
  if (data instanceof Blob) return data
  return new Blob(isBytes(data) ? [data as BlobPart] : [], { type })
}

function buildMethod(line: Endpoint): (...values: unknown[]) => Promise<unknown> {
  const names = (line.args ?? []).map(argName)
  const defaults: Readonly<Record<string, unknown>> = line.defaults ?? {}

  return async (...values) => {
    const args: Record<string, unknown> = {}
    names.forEach((name, i) => {
      args[name] = values[i] === undefined ? defaults[name] : values[i]
    })

    const config: AxiosRequestConfig = { method: line.verb, url: fillPath(line.path, args) }
    if (line.query) config.params = pick(line.query, args)
    if (typeof line.body === 'string') config.data = args[line.body]
    else if (line.body) config.data = pick(line.body, args)
    if (line.signIn) {
      // the label is taken now, so it follows the browser the user signs in from
      config.data = { ...(config.data as object), device_label: deviceLabel(), platform: 'web' }
    }

    if (!line.binary) return (await httpClient.request(config)).data

    config.responseType = 'arraybuffer'
    try {
      const answer = await httpClient.request(config)
      const type = AxiosHeaders.from(answer.headers as AxiosHeaders).get('Content-Type')
      return toBlob(answer.data, typeof type === 'string' ? type : '')
    } catch (error) {
      decodeErrorBody(error)
      throw error
    }
  }
}

function buildApi(table: Readonly<Record<string, Endpoint>>): Api {
  const methods: Record<string, (...values: unknown[]) => Promise<unknown>> = {}
  for (const [name, line] of Object.entries(table)) methods[name] = buildMethod(line)
  return methods as unknown as Api
}

/** The REST API of the server, one method per endpoint. */
export const api: Api = buildApi(endpoints)
