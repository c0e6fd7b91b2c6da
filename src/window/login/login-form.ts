// The Login page's state and steps, apart from its markup: the preferences it pre-fills (only the
// latest request's answer counts), the user name watcher, the remembered-names drop-down, and the
// sign-in run (only the current run may change the page; leaving the page retires the run).

import { ref, watch, type Ref } from 'vue'
import type {
  ApplicationStartupProgress,
  LoginPreferences,
  LoginRequest,
  UserSession,
} from '@/shared/events.generated'
import type { StartupProgressHandler } from '@/application/auth'

/** How long the drop-down stays open after the field or the menu has lost the pointer or focus. */
export const REMEMBERED_MENU_CLOSE_DELAY_MS = 120

export interface LoginFormDeps {
  getLoginPreferences(username?: string): Promise<LoginPreferences>
  login(request: LoginRequest, onProgress?: StartupProgressHandler): Promise<UserSession | null>
  /** The text of a refused sign-in; `undefined` when no error record came back. */
  errorText(error: unknown): string | undefined
  /** "Username is required", in the page's language. */
  requiredText(field: 'username' | 'password'): string
  fallbackErrorText(): string
}

export interface FieldErrors {
  username: string
  password: string
}

function trimmed(text: string): string {
  return text.trim()
}

export function useLoginForm(deps: LoginFormDeps) {
  const username = ref('')
  const password = ref('')
  const rememberCredentials = ref(false)
  const recentUsernames = ref<string[]>([])
  const showPassword = ref(false)
  const showRememberedUsernames = ref(false)
  const error = ref('')
  const fieldErrors: Ref<FieldErrors> = ref({ username: '', password: '' })
  const isLoggingIn = ref(false)
  const startupProgress = ref<ApplicationStartupProgress | null>(null)
  const loadingRememberedCredentials = ref(false)
  let loginRun = 0
  let loginPreferencesRequestId = 0
  let skippedRememberedUsername: string | null = null
  let menuCloseTimer: ReturnType<typeof setTimeout> | undefined

  async function loadPreferences(name?: string): Promise<void> {
    loginPreferencesRequestId += 1
    const request = loginPreferencesRequestId
    loadingRememberedCredentials.value = true
    try {
      const preferences = await deps.getLoginPreferences(name)
      if (request !== loginPreferencesRequestId) return
      recentUsernames.value = preferences.recent_usernames
      skippedRememberedUsername = trimmed(preferences.username) || null
      username.value = preferences.username
      password.value = preferences.password ?? ''
      rememberCredentials.value = preferences.remember_credentials
    } finally {
      if (request === loginPreferencesRequestId) loadingRememberedCredentials.value = false
    }
  }

  watch(username, (next, previous) => {
    const now = trimmed(next)
    if (loadingRememberedCredentials.value || now === trimmed(previous)) return
    if (skippedRememberedUsername !== null && now === skippedRememberedUsername) {
      skippedRememberedUsername = null
      return
    }
    if (!recentUsernames.value.includes(now)) {
      password.value = ''
      rememberCredentials.value = false
      return
    }
    loadPreferences(now).catch((failure: unknown) =>
      console.error('[LoginView] failed to load remembered credentials for username', failure),
    )
  })

  function cancelMenuClose(): void {
    if (menuCloseTimer !== undefined) clearTimeout(menuCloseTimer)
    menuCloseTimer = undefined
  }

  function openRememberedUsernames(): void {
    cancelMenuClose()
    if (recentUsernames.value.length > 0) showRememberedUsernames.value = true
  }

  function toggleRememberedUsernames(): void {
    cancelMenuClose()
    if (recentUsernames.value.length === 0) return
    showRememberedUsernames.value = !showRememberedUsernames.value
  }

  function scheduleMenuClose(): void {
    cancelMenuClose()
    menuCloseTimer = setTimeout(() => {
      menuCloseTimer = undefined
      showRememberedUsernames.value = false
    }, REMEMBERED_MENU_CLOSE_DELAY_MS)
  }

  async function selectRememberedUsername(name: string): Promise<void> {
    cancelMenuClose()
    showRememberedUsernames.value = false
    fieldErrors.value.username = ''
    error.value = ''
    try {
      await loadPreferences(name)
    } catch (failure) {
      console.error('[LoginView] failed to select remembered username', failure)
    }
  }

  function clearFieldError(field: keyof FieldErrors): void {
    fieldErrors.value[field] = ''
    error.value = ''
  }

  async function submit(): Promise<void> {
    if (isLoggingIn.value) return
    isLoggingIn.value = true
    loginRun += 1
    const run = loginRun
    startupProgress.value = null
    error.value = ''
    const missingUser = trimmed(username.value) === ''
    const missingPassword = trimmed(password.value) === ''
    fieldErrors.value = {
      username: missingUser ? deps.requiredText('username') : '',
      password: missingPassword ? deps.requiredText('password') : '',
    }
    if (missingUser || missingPassword) {
      isLoggingIn.value = false
      return
    }
    const request: LoginRequest = {
      username: username.value,
      password: password.value,
      remember_credentials: rememberCredentials.value,
    }
    try {
      await deps.login(request, (progress) => {
        if (run === loginRun && isLoggingIn.value) startupProgress.value = progress
      })
    } catch (failure) {
      if (run === loginRun) error.value = deps.errorText(failure) ?? deps.fallbackErrorText()
    } finally {
      if (run === loginRun) {
        isLoggingIn.value = false
        startupProgress.value = null
      }
    }
  }

  /** Leaving the page: whatever a running sign-in answers later is dropped. */
  function dispose(): void {
    loginRun += 1
    loginPreferencesRequestId += 1
    cancelMenuClose()
  }

  return {
    username,
    password,
    rememberCredentials,
    recentUsernames,
    showPassword,
    showRememberedUsernames,
    error,
    fieldErrors,
    isLoggingIn,
    startupProgress,
    loadingRememberedCredentials,
    loadPreferences,
    openRememberedUsernames,
    toggleRememberedUsernames,
    scheduleMenuClose,
    cancelMenuClose,
    selectRememberedUsername,
    clearFieldError,
    submit,
    dispose,
  }
}
