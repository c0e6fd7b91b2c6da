// The session commands as the page invokes them. The login's progress travels on a channel of the
// command; once the command has answered, the channel's handler becomes a no-op and the channel
// closes, so a late record never reaches a page that has moved on.

import { invokeCommand } from '@/api'
import { createShellChannel } from '@/shell'
import type {
  ApplicationStartupProgress,
  LoginPreferences,
  LoginRequest,
  UserSession,
  WindowLabelRequest,
} from '@/shared/events.generated'

export type StartupProgressHandler = (progress: ApplicationStartupProgress) => void

/** Signs in; the refusal is thrown without a notification (the Login page shows it). */
export async function loginCommand(
  request: LoginRequest,
  onProgress?: StartupProgressHandler,
): Promise<UserSession | null> {
  const channel =
    onProgress === undefined
      ? undefined
      : createShellChannel((payload) => onProgress(payload as ApplicationStartupProgress))
  try {
    const args = channel === undefined ? { request } : { request, progress: channel }
    return await invokeCommand<'login', UserSession | null>('login', args, { silent: true })
  } finally {
    if (channel !== undefined) {
      channel.onmessage = () => {}
      channel.close()
    }
  }
}

/** What the Login page pre-fills, for `username` or the last-used profile; failures are silent. */
export function getLoginPreferencesCommand(username?: string): Promise<LoginPreferences> {
  const args = username === undefined ? {} : { username }
  return invokeCommand<'get_login_preferences', LoginPreferences>('get_login_preferences', args, {
    silent: true,
  })
}

export function getSessionCommand(): Promise<UserSession | null> {
  return invokeCommand<'get_session', UserSession | null>('get_session')
}

export function logoutCommand(): Promise<string> {
  return invokeCommand<'logout', string>('logout')
}

export function showWindowByLabelCommand(label: string): Promise<void> {
  const req: WindowLabelRequest = { windowLabel: label }
  return invokeCommand<'show_window_by_label', void>('show_window_by_label', { req })
}
