// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { TradingAccountService } from '@/application/services/trading_account_services'
import type { ShellBridge, ShellConnectionChange, ShellEvent } from '@/shell'
import type { AccountRow, AccountSummarySnapshot } from '@/shared/events.generated'
import { TRADE_ACCOUNTS_TOPIC, useAccountSummaryStore } from './account-summary-store'

function row(account: string): AccountRow {
  return {
    adapter_type: 'vkm',
    connection_id: 'c1',
    connection_name: 'Desk',
    account: {
      account_id: account,
      currency: 'USD',
      values: {} as AccountRow['account']['values'],
      status: 'ready',
      received_at_ms: 1,
      removed: false,
    },
  }
}

function table(revision: number, ...accounts: string[]): AccountSummarySnapshot {
  return { revision, rows: accounts.map(row) }
}

// The page's bridge for the summary's topic alone: what it pushes reaches the listeners.
function fakeTopic() {
  const listeners = new Set<(event: ShellEvent) => void>()
  const changes = new Set<(change: ShellConnectionChange) => void>()
  const listen = vi.fn((name: string, handler: (event: ShellEvent) => void) => {
    if (name !== TRADE_ACCOUNTS_TOPIC) throw new Error(`unexpected topic ${name}`)
    listeners.add(handler)
    return () => listeners.delete(handler)
  })
  const onConnection = (handler: (change: ShellConnectionChange) => void) => {
    changes.add(handler)
    return () => changes.delete(handler)
  }
  window.__OZMIRA_SHELL__ = { listen, onConnection } as unknown as ShellBridge
  return {
    listen,
    listening: () => listeners.size,
    followsChannel: () => changes.size,
    reconnect() {
      for (const handler of [...changes]) handler('reconnected')
    },
    push(snapshot: AccountSummarySnapshot, kind = 'account-summary-update') {
      for (const handler of [...listeners])
        handler({ event: TRADE_ACCOUNTS_TOPIC, payload: { kind, snapshot } })
    },
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function queuedReads() {
  const reads: ReturnType<typeof deferred<AccountSummarySnapshot>>[] = []
  vi.spyOn(TradingAccountService, 'accountSummary').mockImplementation(() => {
    const read = deferred<AccountSummarySnapshot>()
    reads.push(read)
    return read.promise
  })
  return reads
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const accountsOf = (snapshot: AccountSummarySnapshot) =>
  snapshot.rows.map((r) => r.account.account_id)

describe('the account summary store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
  })
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
  })

  it('reads the table again once the page channel reconnects, keeping it when that read fails', async () => {
    const topic = fakeTopic()
    const reads = queuedReads()
    const store = useAccountSummaryStore()
    const release = store.acquire()
    await settle()
    reads[0]!.resolve(table(1, 'A1'))
    await settle()
    // Updates pushed while the page was away never came.
    topic.reconnect()
    expect(reads).toHaveLength(2)
    reads[1]!.resolve(table(3, 'A1', 'B2'))
    await settle()
    expect(accountsOf(store.snapshot)).toEqual(['A1', 'B2'])
    topic.reconnect()
    reads[2]!.reject({ errorCode: 'AC0001' })
    await settle()
    expect(accountsOf(store.snapshot)).toEqual(['A1', 'B2'])
    expect(store.failed).toBe(false)
    release()
    expect(topic.followsChannel()).toBe(0)
  })

  it.each([
    // [what, events before the read answers, the read, events after, the table shown]
    ['a newer update before the read', [table(5, 'early')], table(4, 'read'), [], ['early']],
    ['an older update before the read', [table(3, 'early')], table(4, 'read'), [], ['read']],
    [
      'the newest of several early updates',
      [table(6, 'six'), table(5, 'five')],
      table(4, 'read'),
      [],
      ['six'],
    ],
    ['an update of the same revision', [], table(4, 'read'), [table(4, 'same')], ['same']],
    ['an older update after the read', [], table(4, 'read'), [table(3, 'old')], ['read']],
    ['a newer update after the read', [], table(4, 'read'), [table(7, 'new')], ['new']],
  ])(
    '%s',
    async (
      _what,
      early: AccountSummarySnapshot[],
      read: AccountSummarySnapshot,
      later: AccountSummarySnapshot[],
      shown: string[],
    ) => {
      const topic = fakeTopic()
      const reads = queuedReads()
      const store = useAccountSummaryStore()
      store.acquire()
      for (const snapshot of early) topic.push(snapshot)
      expect(store.snapshot.rows).toEqual([])
      reads[0]!.resolve(read)
      await settle()
      for (const snapshot of later) topic.push(snapshot)
      expect(accountsOf(store.snapshot)).toEqual(shown)
    },
  )

  it('ignores other kinds of events on the topic', async () => {
    const topic = fakeTopic()
    const reads = queuedReads()
    const store = useAccountSummaryStore()
    store.acquire()
    reads[0]!.resolve(table(1, 'read'))
    await settle()
    topic.push(table(9, 'other'), 'something-else')
    expect(accountsOf(store.snapshot)).toEqual(['read'])
  })

  it('is shared by the panels of a window and cleared when the last one goes', async () => {
    const topic = fakeTopic()
    const reads = queuedReads()
    const store = useAccountSummaryStore()
    const first = store.acquire()
    const second = store.acquire()
    expect(topic.listen).toHaveBeenCalledTimes(1)
    expect(reads).toHaveLength(1)
    reads[0]!.resolve(table(2, 'A1'))
    await settle()

    first()
    first() // a release acts once
    expect(accountsOf(store.snapshot)).toEqual(['A1'])
    expect(topic.listening()).toBe(1)
    second()
    expect(store.snapshot).toEqual({ revision: 0, rows: [] })
    expect(topic.listening()).toBe(0)

    // A later panel starts it afresh.
    store.acquire()
    expect(topic.listen).toHaveBeenCalledTimes(2)
    reads[1]!.resolve(table(1, 'B2'))
    await settle()
    expect(accountsOf(store.snapshot)).toEqual(['B2'])
  })

  it('drops a read and updates that come after a clear, and a stale release', async () => {
    const topic = fakeTopic()
    const reads = queuedReads()
    const store = useAccountSummaryStore()
    const stale = store.acquire()
    store.clear()
    const current = store.acquire()
    reads[0]!.resolve(table(8, 'before sign-out'))
    await settle()
    expect(store.snapshot.rows).toEqual([])
    stale() // of the cleared generation: the current panel keeps its hold
    reads[1]!.resolve(table(1, 'after'))
    await settle()
    topic.push(table(2, 'pushed'))
    expect(accountsOf(store.snapshot)).toEqual(['pushed'])
    current()
    expect(store.snapshot.rows).toEqual([])
  })

  it('stops following after a failed read, and starts again on retry', async () => {
    const topic = fakeTopic()
    const reads = queuedReads()
    const store = useAccountSummaryStore()
    const panel = store.acquire()
    reads[0]!.reject(new Error('refused'))
    await settle()
    expect(store.failed).toBe(true)
    expect(topic.listening()).toBe(0)

    const retried = store.retry()
    expect(store.failed).toBe(false)
    reads[1]!.resolve(table(3, 'A1'))
    await retried
    expect(accountsOf(store.snapshot)).toEqual(['A1'])
    expect(topic.listening()).toBe(1)
    // The panel's hold is still there: the retry let only its own go.
    topic.push(table(4, 'A2'))
    expect(accountsOf(store.snapshot)).toEqual(['A2'])

    await store.retry() // not failed: nothing
    expect(reads).toHaveLength(2)
    panel()
    expect(topic.listening()).toBe(0)
  })

  it('fails when the topic cannot be followed', () => {
    window.__OZMIRA_SHELL__ = {
      listen: () => {
        throw new Error('no bridge')
      },
    } as unknown as ShellBridge
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const read = vi.spyOn(TradingAccountService, 'accountSummary')
    const store = useAccountSummaryStore()
    store.acquire()
    expect(store.failed).toBe(true)
    expect(read).not.toHaveBeenCalled()
  })
})
