// The session as the rest of the page reaches it: one object over the session commands, so the
// stores and pages can be given another one in their tests.

import {
  getLoginPreferencesCommand,
  getSessionCommand,
  loginCommand,
  logoutCommand,
  showWindowByLabelCommand,
  type StartupProgressHandler,
} from './session-commands'
import type { LoginPreferences, LoginRequest, UserSession } from '@/shared/events.generated'

export interface SessionServiceApi {
  login(request: LoginRequest, onProgress?: StartupProgressHandler): Promise<UserSession | null>
  logout(): Promise<string>
  getSession(): Promise<UserSession | null>
  getLoginPreferences(username?: string): Promise<LoginPreferences>
  showWindowByLabel(label: string): Promise<void>
}

export const SessionService: SessionServiceApi = {
  login: loginCommand,
  logout: logoutCommand,
  getSession: getSessionCommand,
  getLoginPreferences: getLoginPreferencesCommand,
  showWindowByLabel: showWindowByLabelCommand,
}
