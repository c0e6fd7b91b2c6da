// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  TraderPositionEvents,
  TraderPositionService,
} from '@/application/services/trader_position_services'
import type { TraderAccountPosition, TraderPositionSnapshot } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle as promisesRun,
} from '@/shell/testing/fake-shell-bridge'
import type { TraderPositionEvent } from '@/workers/position-event-worker-protocol'
import { useTraderPositionStore } from './trader-position-store'

function row(account: string, buys = 1): TraderAccountPosition {
  return {
    connection_id: 'c1',
    trader_account: account,
    exchange_name: 'CME',
    contract_name: 'ES',
    contract_date: '202503',
    buys,
    sells: 0,
  } as TraderAccountPosition
}
const upsert = (seq: number, position: TraderAccountPosition): TraderPositionEvent => ({
  kind: 'upsert',
  seq,
  position,
})
const remove = (seq: number, position: TraderAccountPosition): TraderPositionEvent => ({
  kind: 'remove',
  seq,
  position,
})

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The pipeline, the clearing event and the snapshot reads, driven by the test.
function sources() {
  let deliver: ((events: TraderPositionEvent[]) => void) | undefined
  let cleared: (() => void) | undefined
  const unsubscribed = vi.fn()
  const reads: ReturnType<typeof deferred<TraderPositionSnapshot>>[] = []
  vi.spyOn(TraderPositionEvents, 'batches').mockImplementation(async (handler) => {
    deliver = handler
    return () => {
      deliver = undefined
      unsubscribed()
    }
  })
  vi.spyOn(TraderPositionEvents, 'cleared').mockImplementation((handler) => {
    cleared = handler
    return () => (cleared = undefined)
  })
  vi.spyOn(TraderPositionService, 'loadSnapshot').mockImplementation(() => {
    const read = deferred<TraderPositionSnapshot>()
    reads.push(read)
    return read.promise
  })
  return {
    reads,
    unsubscribed,
    send: (...events: TraderPositionEvent[]) => deliver?.(events),
    clear: () => cleared?.(),
    following: () => deliver !== undefined,
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const accounts = (list: TraderAccountPosition[]) => list.map((r) => `${r.trader_account}:${r.buys}`)

describe('the position store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.restoreAllMocks()
  })

  it('holds events that come before the snapshot and applies those above its last seq', async () => {
    const source = sources()
    const store = useTraderPositionStore()
    const started = store.ensureStarted()
    await settle()
    expect(store.loading).toBe(true)
    source.send(upsert(4, row('A1', 4)), upsert(9, row('B2', 9)), upsert(12, row('C3', 12)))
    source.send(upsert(11, row('B2', 11)))
    source.reads[0]!.resolve({ positions: [row('A1', 5), row('B2', 10)], lastSeq: 10 })
    await started
    // A1's 4 and B2's 9 are in the snapshot already; B2's 11 and C3's 12 are newer.
    expect(accounts(store.snapshotPositions)).toEqual(['A1:5', 'B2:11', 'C3:12'])
    expect(store.loading).toBe(false)
    expect(store.lastBatchDeltas.map((d) => [d.prev?.buys ?? null, d.next?.buys ?? null])).toEqual([
      [10, 11],
      [null, 12],
    ])
  })

  it('keeps each row in its first place, and a removed row stays removed for older changes', async () => {
    const source = sources()
    const store = useTraderPositionStore()
    const started = store.ensureStarted()
    await settle()
    source.reads[0]!.resolve({ positions: [row('A1'), row('B2'), row('C3')], lastSeq: 1 })
    await started

    source.send(upsert(3, row('A1', 3)), remove(4, row('B2')))
    expect(accounts(store.snapshotPositions)).toEqual(['A1:3', 'C3:1'])
    expect(
      store.lastBatchDeltas.map((d) => [d.prev?.trader_account, d.next?.buys ?? null]),
    ).toEqual([
      ['B2', null],
      ['A1', 3],
    ])
    // Late and equal changes below the rows' watermarks change nothing.
    source.send(upsert(3, row('B2', 3)), upsert(2, row('A1', 2)))
    expect(accounts(store.snapshotPositions)).toEqual(['A1:3', 'C3:1'])
    // A newer change brings B2 back, at the end; a removal of an unknown row does nothing.
    source.send(upsert(5, row('B2', 5)), remove(6, row('Z9')))
    expect(accounts(store.snapshotPositions)).toEqual(['A1:3', 'C3:1', 'B2:5'])
  })

  it('starts again from a new snapshot when a connection is cleared', async () => {
    const source = sources()
    const store = useTraderPositionStore()
    const started = store.ensureStarted()
    await settle()
    source.reads[0]!.resolve({ positions: [row('A1'), row('B2')], lastSeq: 1 })
    await started

    source.clear()
    expect(store.snapshotPositions).toEqual([])
    expect(store.lastBatchDeltas.map((d) => [d.prev?.trader_account, d.next])).toEqual([
      ['A1', null],
      ['B2', null],
    ])
    expect(source.unsubscribed).toHaveBeenCalledTimes(1)
    await settle()
    source.reads[1]!.resolve({ positions: [row('A1', 7)], lastSeq: 7 })
    await settle()
    expect(accounts(store.snapshotPositions)).toEqual(['A1:7'])
    expect(store.lastBatchDeltas.map((d) => [d.prev, d.next?.buys])).toEqual([[null, 7]])
    expect(source.following()).toBe(true)
  })

  it('keeps its rows and listeners when the read after a reconnection fails, and reads again', async () => {
    const bridge = installFakeShellBridge()
    try {
      const source = sources()
      const store = useTraderPositionStore()
      const started = store.ensureStarted()
      await settle()
      source.reads[0]!.resolve({ positions: [row('A1'), row('B2')], lastSeq: 2 })
      await started
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const changes = () =>
        store.lastBatchDeltas.map((d) => [
          d.prev && accounts([d.prev])[0]!,
          d.next && accounts([d.next])[0]!,
        ])

      // The read fails: the rows stay, and the change pushed while it was under way is applied.
      bridge.changeConnection('reconnected')
      expect(source.reads).toHaveLength(2)
      source.send(upsert(3, row('A1', 3)))
      expect(accounts(store.snapshotPositions)).toEqual(['A1:1', 'B2:1'])
      source.reads[1]!.reject({
        errorCode: 'SHELL',
        errorMsg: 'the back end closed the connection',
      })
      await promisesRun()
      expect(accounts(store.snapshotPositions)).toEqual(['A1:3', 'B2:1'])
      expect(changes()).toEqual([['A1:1', 'A1:3']])
      expect(store.loading).toBe(false)
      expect(source.following()).toBe(true)
      expect(bridge.connectionHandlerCount()).toBe(1)
      source.send(upsert(4, row('C3', 4)))
      expect(accounts(store.snapshotPositions)).toEqual(['A1:3', 'B2:1', 'C3:4'])

      // Read again after a while: the snapshot (B2 closed while away) and the change pushed
      // meanwhile replace the rows as one list of changes.
      vi.advanceTimersByTime(500)
      expect(source.reads).toHaveLength(3)
      source.send(upsert(9, row('D4', 9)))
      source.reads[2]!.resolve({ positions: [row('A1', 5), row('C3', 4)], lastSeq: 8 })
      await promisesRun()
      expect(accounts(store.snapshotPositions)).toEqual(['A1:5', 'C3:4', 'D4:9'])
      expect(changes()).toEqual([
        ['B2:1', null],
        ['A1:3', 'A1:5'],
        ['C3:4', 'C3:4'],
        [null, 'D4:9'],
      ])

      // A later reconnection reads at once.
      bridge.changeConnection('reconnected')
      expect(source.reads).toHaveLength(4)
    } finally {
      vi.useRealTimers()
      removeFakeShellBridge()
    }
  })

  it('stays stopped and loading when the snapshot cannot be read, and a late one is dropped', async () => {
    const source = sources()
    const store = useTraderPositionStore()
    const failing = store.ensureStarted()
    await settle()
    source.reads[0]!.reject(new Error('refused'))
    await expect(failing).rejects.toThrow('refused')
    expect(store.loading).toBe(true)
    expect(source.following()).toBe(false)

    const again = store.ensureStarted()
    await settle()
    store.stop()
    source.reads[1]!.resolve({ positions: [row('A1')], lastSeq: 1 })
    await again
    expect(store.snapshotPositions).toEqual([])
  })
})
