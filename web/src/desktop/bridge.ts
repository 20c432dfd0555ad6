// The page's only way into the desktop host. Loaded lazily, and only inside the host.
import type { HostGlobal } from '../shell/platform'

/**
 * Every host command the web application calls, and nothing more: the host's capability set grants
 * exactly these. Event listening and emitting go through the global's own `listen` and `emit`.
 */
export const HOST_COMMANDS = {
  /** The deep link of a cold start, once; null afterwards. */
  takePendingDeepLink: 'take_pending_deep_link',
  /** { directory: 'document' } -> absolute path of the user's Documents folder. */
  resolveDirectory: 'path.resolve_directory',
  /** { paths: string[] } -> one path with the platform's separator. */
  joinPath: 'path.join',
  /** { path, base_dir: 'document', recursive: true }: path relative to Documents. */
  mkdir: 'fs.mkdir',
  /** { path, base_dir: 'document', data_base64 }: overwrites an existing file. */
  writeFile: 'fs.write_file',
  /** { url }: handed to the system's default program. */
  openUrl: 'opener.open_url',
  /** { path }: absolute path; the file manager shows it selected in its folder. */
  revealItemInDir: 'opener.reveal_item_in_dir',
  /** -> boolean */
  isPermissionGranted: 'notification.is_permission_granted',
  /** -> "granted" | "denied" | "default" */
  requestPermission: 'notification.request_permission',
  /** { title, body? } */
  notify: 'notification.notify',
  /** -> { available, version } | null */
  checkUpdate: 'updater.check',
  /** Progress arrives as HOST_EVENTS.updateProgress events; resolves when installing has begun. */
  downloadAndInstall: 'updater.download_and_install',
} as const

export type HostCommand = (typeof HOST_COMMANDS)[keyof typeof HOST_COMMANDS]

/** App-wide events between the page and the host. */
export const HOST_EVENTS = {
  quitRequested: 'quit-requested',
  quitConfirmed: 'quit-confirmed',
  quitCancelled: 'quit-cancelled',
  deepLink: 'deep-link',
  /** Payload { event: "Started" | "Progress" | "Finished", ... } while an update downloads. */
  updateProgress: 'update-progress',
} as const

export type HostEvent = (typeof HOST_EVENTS)[keyof typeof HOST_EVENTS]

function host(): HostGlobal {
  const bridge = typeof window === 'undefined' ? undefined : window.__HOST__
  if (!bridge) throw new Error('host bridge is not available')
  return bridge
}

export async function invoke<T = unknown>(command: HostCommand, args?: Record<string, unknown>): Promise<T> {
  return (await host().invoke(command, args)) as T
}

export async function listen<T = unknown>(event: HostEvent, handler: (payload: T) => void): Promise<() => void> {
  return await host().listen(event, (payload) => handler(payload as T))
}

export async function emit(event: HostEvent, payload?: unknown): Promise<void> {
  await host().emit(event, payload)
}

// ---- typed operations ----

export async function takePendingDeepLink(): Promise<string | null> {
  const url = await invoke<string | null | undefined>(HOST_COMMANDS.takePendingDeepLink)
  return typeof url === 'string' ? url : null
}

export function documentDir(): Promise<string> {
  return invoke<string>(HOST_COMMANDS.resolveDirectory, { directory: 'document' })
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>(HOST_COMMANDS.joinPath, { paths })
}

/** Creates a folder below Documents with all missing parents. */
export async function mkdirInDocuments(path: string): Promise<void> {
  await invoke(HOST_COMMANDS.mkdir, { path, base_dir: 'document', recursive: true })
}

export async function writeFileInDocuments(path: string, bytes: Uint8Array): Promise<void> {
  await invoke(HOST_COMMANDS.writeFile, { path, base_dir: 'document', data_base64: toBase64(bytes) })
}

export async function openUrl(url: string): Promise<void> {
  await invoke(HOST_COMMANDS.openUrl, { url })
}

export async function revealItemInDir(path: string): Promise<void> {
  await invoke(HOST_COMMANDS.revealItemInDir, { path })
}

export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke<boolean>(HOST_COMMANDS.isPermissionGranted)) === true
}

export async function requestPermission(): Promise<string> {
  return String(await invoke<string>(HOST_COMMANDS.requestPermission))
}

export async function sendNotification(title: string, body?: string | null): Promise<void> {
  await invoke(HOST_COMMANDS.notify, body == null ? { title } : { title, body })
}

export interface UpdateInfo {
  available: boolean
  version: string
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  const answer = await invoke<UpdateInfo | null | undefined>(HOST_COMMANDS.checkUpdate)
  return answer ?? null
}

export interface UpdateProgress {
  event: 'Started' | 'Progress' | 'Finished' | string
  [key: string]: unknown
}

export async function downloadAndInstall(onProgress: (progress: UpdateProgress) => void): Promise<void> {
  const stop = await listen<UpdateProgress>(HOST_EVENTS.updateProgress, onProgress)
  try {
    await invoke(HOST_COMMANDS.downloadAndInstall)
  } finally {
    stop()
  }
}

// Chunked so that a large export does not overflow the argument list of fromCharCode.
export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}
