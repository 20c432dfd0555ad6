// Test support: the browser's network flag as a test sets it, seen by the query layer and by
// whatever listens for the online and offline events.
import { onlineManager } from '@tanstack/react-query'

let browserOnline = true
Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => browserOnline })

export function setNetwork(online: boolean): void {
  browserOnline = online
  onlineManager.setOnline(online)
  window.dispatchEvent(new Event(online ? 'online' : 'offline'))
}
