import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { SessionService } from '@/application/auth'
import { TradingAccountService } from '@/application/services/trading_account_services'
import { useAccountSummaryStore } from '@/state/connection/account-summary-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import type { UserSession } from '@/shared/events.generated'
import { useAuthStore } from './auth-store'

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => {
    resolve = res
  })
  return { promise, resolve }
}

const alice: UserSession = { username: 'alice', token: 'local-token-alice-1', trader_accs: ['A1'] }

describe('the auth store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
    vi.spyOn(TradingAccountService, 'listAccounts').mockResolvedValue({
      revision: 0,
      merged_accounts: [],
      accounts_by_connection: {},
    })
  })

  it('stores the signed-in session', async () => {
    vi.spyOn(SessionService, 'login').mockResolvedValue(alice)
    const auth = useAuthStore()
    expect(auth.username).toBe('Guest')
    await auth.login({ username: 'alice', password: 'pw', remember_credentials: false })
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.username).toBe('alice')
    expect(auth.traderAccounts).toEqual(['A1'])
    expect(auth.initialized).toBe(true)
  })

  it('drops a session answer that arrives after a newer change', async () => {
    const answer = deferred<UserSession | null>()
    vi.spyOn(SessionService, 'getSession').mockReturnValue(answer.promise)
    const auth = useAuthStore()
    const reading = auth.getSession()
    auth.setAuth('local-token-bob-2', { username: 'bob', traderAccs: [] })
    answer.resolve(null)
    await reading
    expect(auth.username).toBe('bob')
    expect(auth.isAuthenticated).toBe(true)
  })

  it('drops a login answer that arrives after a sign-out', async () => {
    const answer = deferred<UserSession | null>()
    vi.spyOn(SessionService, 'login').mockReturnValue(answer.promise)
    const auth = useAuthStore()
    const signingIn = auth.login({ username: 'alice', password: 'pw' })
    auth.clearAuth()
    answer.resolve(alice)
    expect(await signingIn).toBeNull()
    expect(auth.isAuthenticated).toBe(false)
  })

  it('counts a generation only when the session changes, and reads it once per page', async () => {
    const getSession = vi.spyOn(SessionService, 'getSession').mockResolvedValue(null)
    const auth = useAuthStore()
    auth.setAuth('t', { username: 'alice', traderAccs: [] })
    const generation = auth.sessionGeneration
    auth.setAuth('t', { username: 'alice', traderAccs: ['A1'] })
    expect(auth.sessionGeneration).toBe(generation)
    auth.setAuth('t2', { username: 'alice', traderAccs: [] })
    expect(auth.sessionGeneration).toBe(generation + 1)
    await auth.loadAuth()
    expect(getSession).not.toHaveBeenCalled()

    setActivePinia(createPinia())
    const fresh = useAuthStore()
    await fresh.loadAuth()
    await fresh.loadAuth()
    expect(getSession).toHaveBeenCalledTimes(1)
    expect(fresh.initialized).toBe(true)
    expect(fresh.isAuthenticated).toBe(false)
  })
})

describe('the auth store and the account stores', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
  })

  it('loads the trading accounts once a session is found, and clears both stores without one', async () => {
    const listAccounts = vi
      .spyOn(TradingAccountService, 'listAccounts')
      .mockResolvedValue({ revision: 1, merged_accounts: ['A1'], accounts_by_connection: {} })
    vi.spyOn(SessionService, 'login').mockResolvedValue(alice)
    const getSession = vi.spyOn(SessionService, 'getSession').mockResolvedValue(alice)
    const auth = useAuthStore()
    const accounts = useTradingAccountStore()
    const summary = useAccountSummaryStore()

    await auth.login({ username: 'alice', password: 'pw', remember_credentials: false })
    await vi.waitFor(() => expect(accounts.accounts).toEqual(['A1']))
    await auth.getSession()
    expect(listAccounts).toHaveBeenCalledTimes(2)

    summary.snapshot = { revision: 3, rows: [] }
    summary.failed = true
    getSession.mockResolvedValue(null)
    await auth.getSession()
    expect(auth.isAuthenticated).toBe(false)
    expect(accounts.accounts).toEqual([])
    expect(summary.snapshot.revision).toBe(0)
    expect(summary.failed).toBe(false)
    expect(listAccounts).toHaveBeenCalledTimes(2)
  })

  it('signs in even when the account list cannot be read', async () => {
    vi.spyOn(TradingAccountService, 'listAccounts').mockRejectedValue('Command not found')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(SessionService, 'login').mockResolvedValue(alice)
    const auth = useAuthStore()
    expect(await auth.login({ username: 'alice', password: 'pw' })).toEqual(alice)
    expect(auth.isAuthenticated).toBe(true)
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith(
        '[auth] failed to load trading accounts',
        'Command not found',
      ),
    )
  })
})
