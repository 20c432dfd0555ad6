// The full sign-out: everything the device holds, the local error log, then the session here and on
// the server. Each part goes ahead whatever the one before it met.
import { clearErrorLog } from './crash'
import { logoutRemote } from './httpClient'
import { syncEngine } from './sync'

export async function logout(): Promise<void> {
  try {
    await syncEngine.signOut()
  } catch {
    // the session is dropped regardless
  }
  clearErrorLog()
  await logoutRemote()
}
