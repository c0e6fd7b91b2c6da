// The Login page's state and steps, apart from its markup: the preferences it pre-fills (only the
// latest request's answer counts, and never over what the trader typed while it was on its way),
// the user name watcher, the remembered-names drop-down, and the sign-in run (only the current run
// may change the page; leaving the page retires the run).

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

  // The fields' texts as they were when a preferences request was sent: one that differs when the
  // answer comes is the trader's typing (the page changes neither field while a request runs).
  type FieldTexts = { username: string; password: string }
  const fieldTexts = (): FieldTexts => ({ username: username.value, password: password.value })

  /**
   * Reads the preferences (of the last profile without a name) and fills the fields with them,
   * except a field typed into since the request was sent, which keeps the trader's text; the
   * remembered names always apply. The answer's password and check box are its name's: they apply
   * only while the name field shows that name, and a different name typed meanwhile is taken as
   * typed once the answer is in.
   */
  function loadPreferences(name?: string): Promise<void> {
    return requestPreferences(name, fieldTexts())
  }

  async function requestPreferences(name: string | undefined, sent: FieldTexts): Promise<void> {
    loginPreferencesRequestId += 1
    const request = loginPreferencesRequestId
    loadingRememberedCredentials.value = true
    let typedName: string | null = null
    try {
      const preferences = await deps.getLoginPreferences(name)
      if (request !== loginPreferencesRequestId) return
      recentUsernames.value = preferences.recent_usernames
      const answered = trimmed(preferences.username)
      const passwordTyped = password.value !== sent.password
      if (username.value === sent.username) {
        skippedRememberedUsername = answered || null
        username.value = preferences.username
      } else if (trimmed(username.value) !== answered) {
        typedName = trimmed(username.value)
      }
      if (typedName === null) {
        if (!passwordTyped) password.value = preferences.password ?? ''
        rememberCredentials.value = preferences.remember_credentials
      }
    } finally {
      if (request === loginPreferencesRequestId) loadingRememberedCredentials.value = false
    }
    // The name the watcher let pass while the request ran; a password typed meanwhile stays.
    if (typedName !== null && request === loginPreferencesRequestId) nameEdited(typedName, sent)
  }

  // A name the trader typed: a remembered one brings its own preferences; any other clears the
  // password and the check box, which were the previous name's (a password typed since `sent`
  // stays).
  function nameEdited(now: string, sent: FieldTexts = fieldTexts()): void {
    if (!recentUsernames.value.includes(now)) {
      if (password.value === sent.password) password.value = ''
      rememberCredentials.value = false
      return
    }
    requestPreferences(now, sent).catch((failure: unknown) =>
      console.error('[LoginView] failed to load remembered credentials for username', failure),
    )
  }

  watch(username, (next, previous) => {
    const now = trimmed(next)
    if (loadingRememberedCredentials.value || now === trimmed(previous)) return
    if (skippedRememberedUsername !== null && now === skippedRememberedUsername) {
      skippedRememberedUsername = null
      return
    }
    nameEdited(now)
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
