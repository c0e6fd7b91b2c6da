import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  TradingAccountService,
  type TradingAccountSnapshot,
} from '@/application/services/trading_account_services'
import { useAuthStore } from '@/state/auth/auth-store'
import { cleanAccountIds, snapshotRevision, useTradingAccountStore } from './trading-account-store'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function snapshot(
  revision: TradingAccountSnapshot['revision'],
  merged: string[],
): TradingAccountSnapshot {
  return { revision, merged_accounts: merged, accounts_by_connection: { c1: { trader: merged } } }
}

/** Each call of the service answers with the next of the returned handles, when told to. */
function queuedAnswers() {
  const answers: ReturnType<typeof deferred<TradingAccountSnapshot>>[] = []
  vi.spyOn(TradingAccountService, 'listAccounts').mockImplementation(() => {
    const answer = deferred<TradingAccountSnapshot>()
    answers.push(answer)
    return answer.promise
  })
  return answers
}

describe('the trading account store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
  })

  it.each([
    [7, 7n],
    [7.9, 7n],
    [-0.5, 0n],
    ['18446744073709551615', 18446744073709551615n],
    [' 12 ', 12n],
    [3n, 3n],
    ['not a number', 0n],
  ])('reads the revision %s as %s', (value, expected) => {
    expect(snapshotRevision(value)).toBe(expected)
  })

  it('keeps each account once, trimmed, in the order first seen', () => {
    expect(cleanAccountIds([' A1', 'B2', 'A1 ', '', '  ', 'B2', 'C3'])).toEqual(['A1', 'B2', 'C3'])
  })

  it.each([
    // [answer order, revisions of the first and second load, the accounts that stand]
    ['in order', [0, 1], [5, 5], ['second']],
    ['in reverse order', [1, 0], [5, 5], ['second']],
    ['newest with a lower revision', [0, 1], [6, 5], ['first']],
    ['oldest with a higher revision, last', [1, 0], [6, 5], ['first']],
  ])(
    'two overlapping loads answered %s',
    async (_case, order: number[], revisions: number[], expected: string[]) => {
      const answers = queuedAnswers()
      const store = useTradingAccountStore()
      const loads = [store.load(), store.load()]
      expect(store.loading).toBe(true)
      for (const index of order) {
        answers[index]!.resolve(snapshot(revisions[index]!, [index === 0 ? 'first' : 'second']))
        await loads[index]
      }
      expect(store.accounts).toEqual(expected)
      expect(store.loading).toBe(false)
    },
  )

  it('drops an answer that arrives after a sign-out or another sign-in', async () => {
    const answers = queuedAnswers()
    const auth = useAuthStore()
    const store = useTradingAccountStore()
    await Promise.all([store.load(), answers[0]!.resolve(snapshot(1, ['A1']))])
    expect(store.accounts).toEqual(['A1'])

    const late = store.load()
    auth.setAuth('local-token-bob-2', { username: 'bob', traderAccs: [] })
    expect(store.accounts).toEqual([])
    expect(store.loading).toBe(false)
    answers[1]!.resolve(snapshot(9, ['A1']))
    await late
    expect(store.accounts).toEqual([])
    expect(store.revision).toBe(0n)
  })

  it('keeps what it holds when a load fails, and passes the failure on', async () => {
    const answers = queuedAnswers()
    const store = useTradingAccountStore()
    const first = store.load()
    answers[0]!.resolve(snapshot(2, ['A1']))
    await first
    const failing = store.load()
    answers[1]!.reject(new Error('refused'))
    await expect(failing).rejects.toThrow('refused')
    expect(store.accounts).toEqual(['A1'])
    expect(store.accountsByConnection).toEqual({ c1: { trader: ['A1'] } })
    expect(store.loading).toBe(false)
  })
})
