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

describe('the connections the trading accounts are kept for', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
  })

  const twoConnections: TradingAccountSnapshot = {
    revision: 4,
    merged_accounts: ['A1', 'B2', 'C3'],
    accounts_by_connection: {
      c1: { alice: ['A1'], bob: ['B2'] },
      c2: { carol: ['B2', 'C3'], dave: [' A1 '] },
    },
  }

  async function applied(answers: ReturnType<typeof queuedAnswers>) {
    const store = useTradingAccountStore()
    const first = store.load()
    answers[0]!.resolve(twoConnections)
    await first
    return store
  }

  it.each([
    // [what, connections still usable, whether the failed load is the newest, kept connections, kept accounts]
    ['c2 lost on the newest load', ['c1'], true, ['c1'], ['A1', 'B2']],
    // c2's padded ' A1 ' still counts as A1 for the accounts kept
    ['c1 lost on the newest load', ['c2'], true, ['c2'], ['A1', 'B2', 'C3']],
    ['nothing lost', ['c1', 'c2'], true, ['c1', 'c2'], ['A1', 'B2', 'C3']],
    ['all lost', [], true, [], []],
    ['c2 lost, but a newer load is out', ['c1'], false, ['c1', 'c2'], ['A1', 'B2', 'C3']],
  ])(
    'a failed load with %s',
    async (_what, usable: string[], newest: boolean, connections: string[], kept: string[]) => {
      const answers = queuedAnswers()
      const store = await applied(answers)
      const failing = store.load(() => usable)
      const newer = newest ? undefined : store.load()
      answers[1]!.reject(new Error('no answer'))
      await expect(failing).rejects.toThrow('no answer')
      expect(Object.keys(store.accountsByConnection).sort()).toEqual(connections)
      expect(store.accounts).toEqual(kept)
      expect(store.revision).toBe(4n)
      if (newer) {
        answers[2]!.resolve(twoConnections)
        await newer
      }
    },
  )

  it('fences off a load still out once a lost connection was dropped', async () => {
    const answers = queuedAnswers()
    const store = await applied(answers)
    const older = store.load()
    const failing = store.load(() => ['c1'])
    answers[2]!.reject(new Error('no answer'))
    await expect(failing).rejects.toThrow('no answer')
    expect(store.inFlightCount).toBe(0)
    expect(store.loading).toBe(false)
    // The older load's answer still lists c2: it must not bring it back.
    answers[1]!.resolve({ ...twoConnections, revision: 5 })
    await older
    expect(Object.keys(store.accountsByConnection)).toEqual(['c1'])
    expect(store.revision).toBe(4n)
  })

  it.each([
    ['A1', ['c1']], // c2 lists it padded, and a padded id is no exact match
    [' B2 ', ['c1', 'c2']],
    ['C3', ['c2']],
    ['Z9', []],
    ['   ', []],
  ])('serves the account %j through %j', async (account, expected) => {
    const store = await applied(queuedAnswers())
    expect(store.getConnectionIdsForAccount(account)).toEqual(expected)
  })
})
