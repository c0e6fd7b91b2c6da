// Who is signed in, as every window's page sees it. Each change of the session counts a
// generation; an answer that arrives after the generation moved on belongs to an older request and
// is dropped, so a slow reply never overwrites a newer sign-in or sign-out. A session found loads
// the window's trading accounts; a session gone clears the window's account stores.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { SessionService, type StartupProgressHandler } from '@/application/auth'
import type { LoginRequest, UserSession } from '@/shared/events.generated'
import { useAccountSummaryStore } from '@/state/connection/account-summary-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'

export interface AuthUser {
  username: string
  traderAccs: string[]
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const user = ref<AuthUser | null>(null)
  const initialized = ref(false)
  const sessionGeneration = ref(0)

  const isAuthenticated = computed(() => typeof token.value === 'string' && token.value !== '')
  const username = computed(() => user.value?.username ?? 'Guest')
  const traderAccounts = computed(() => user.value?.traderAccs ?? [])

  function setAuth(newToken: string, newUser: AuthUser): void {
    const changed = token.value !== newToken || user.value?.username !== newUser.username
    token.value = newToken
    user.value = newUser
    initialized.value = true
    if (changed) sessionGeneration.value += 1
  }

  function clearAuth(): void {
    useAccountSummaryStore().clear()
    useTradingAccountStore().clear()
    token.value = null
    user.value = null
    initialized.value = true
    sessionGeneration.value += 1
  }

  // The signed-in user's work goes on without its account list: a failed load is only logged.
  function loadTradingAccounts(): void {
    useTradingAccountStore()
      .load()
      .catch((failure: unknown) => console.warn('[auth] failed to load trading accounts', failure))
  }

  function apply(session: UserSession | null): boolean {
    if (!session?.token || !session.username) return false
    setAuth(session.token, { username: session.username, traderAccs: session.trader_accs ?? [] })
    loadTradingAccounts()
    return true
  }

  async function login(
    request: LoginRequest,
    onProgress?: StartupProgressHandler,
  ): Promise<UserSession | null> {
    sessionGeneration.value += 1
    const generation = sessionGeneration.value
    const session = await SessionService.login(request, onProgress)
    if (generation !== sessionGeneration.value) return null
    apply(session)
    return session
  }

  async function getSession(): Promise<void> {
    const generation = sessionGeneration.value
    const session = await SessionService.getSession()
    if (generation !== sessionGeneration.value) return
    if (!apply(session)) clearAuth()
  }

  /** Reads the session once per page. */
  async function loadAuth(): Promise<void> {
    if (!initialized.value) await getSession()
  }

  return {
    token,
    user,
    initialized,
    sessionGeneration,
    isAuthenticated,
    username,
    traderAccounts,
    setAuth,
    clearAuth,
    login,
    getSession,
    loadAuth,
  }
})
