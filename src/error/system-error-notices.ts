// The errors the back end reports to the user without a command to answer (a failed logout, a
// worker's websocket error, a trade fill it could not process, a push that failed): it sends each
// to every window as a "system-error" event on "sys:error", and every window shows it as an error
// notification in the page's language.

import type { ErrorEvent, ErrorTopic } from '@/shared/events.generated'
import { listen, type ShellEvent } from '@/shell'
import { isApiError, localizeApiError } from './api-error'
import { API_ERROR_NOTIFICATION_MS, showApiError } from './show-api-error'

export const SYSTEM_ERROR_TOPIC: ErrorTopic = 'sys:error'

/**
 * Shows each system error of `event`. A failure that repeats (one per message of a broken
 * stream, say) is shown once while its notification stays up, so a burst cannot bury the window.
 */
export function systemErrorNotifier(
  show: typeof showApiError = showApiError,
  now: () => number = Date.now,
): (event: ShellEvent<ErrorEvent>) => void {
  const lastShown = new Map<string, number>()
  return ({ payload }) => {
    if (payload?.kind !== 'system-error' || !isApiError(payload.error)) {
      console.warn('[error] unreadable system error event', payload)
      return
    }
    const texts = localizeApiError(payload.error)
    const key = `${texts.title}\n${texts.content}`
    const at = now()
    const before = lastShown.get(key)
    if (before !== undefined && at - before < API_ERROR_NOTIFICATION_MS) return
    for (const [shown, time] of lastShown)
      if (at - time >= API_ERROR_NOTIFICATION_MS) lastShown.delete(shown)
    lastShown.set(key, at)
    show(payload.error)
  }
}

/** Follows "sys:error" in this window; the returned function stops it (undefined outside the shell). */
export function installSystemErrorNotices(): (() => void) | undefined {
  return listen<ErrorEvent>(SYSTEM_ERROR_TOPIC, systemErrorNotifier())
}
