// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { TradeFillEvents, TradeFillService } from '@/application/services/trade_fill_services'
import type { TradeFill, TradeFillSnapshot, TradeFillWithSeq } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
} from '@/shell/testing/fake-shell-bridge'
import type {
  TradeFillEvent,
  TradeFillNormalizationEvent,
} from '@/workers/order-fill-event-worker-protocol'
import { useTradeFillStore, type FillDelta } from './trade-fill-store'

function entry(
  seq: number,
  fillId: string | null,
  extra: Partial<TradeFill> = {},
): TradeFillWithSeq {
  return {
    seq,
    fill: {
      connection_id: 'c1',
      trader_account: 'T1',
      contract_id: 'CME\\ES\\202503',
      qty: 1,
      latency: {},
      ...(fillId === null ? {} : { fill_id: fillId }),
      ...extra,
    },
  }
}
const fillEvent = (e: TradeFillWithSeq): TradeFillEvent => ({ kind: 'trade-fill-update', fill: e })
const patchEvent = (e: TradeFillWithSeq): TradeFillNormalizationEvent => ({
  kind: 'trade-fill-normalization-update',
  fill: e,
})
const snapshot = (over: Partial<TradeFillSnapshot> = {}): TradeFillSnapshot => ({
  lastSeq: 0,
  fills: [],
  normalizationUpdates: [],
  ...over,
})
const key = (fillId: string) => JSON.stringify(['c1', 'T1', `fill_id:${fillId}`])

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The pipeline's two kinds, the clearing event and the snapshot reads, driven by the test.
function sources() {
  const handlers: {
    fills?: (events: TradeFillEvent[]) => void
    patches?: (events: TradeFillNormalizationEvent[]) => void
    cleared?: () => void
  } = {}
  const unsubscribed = { fills: 0, patches: 0, cleared: 0 }
  const reads: ReturnType<typeof deferred<TradeFillSnapshot>>[] = []
  vi.spyOn(TradeFillEvents, 'fills').mockImplementation((handler) => {
    handlers.fills = handler
    return () => (unsubscribed.fills += 1)
  })
  vi.spyOn(TradeFillEvents, 'normalizations').mockImplementation((handler) => {
    handlers.patches = handler
    return () => (unsubscribed.patches += 1)
  })
  vi.spyOn(TradeFillEvents, 'cleared').mockImplementation((handler) => {
    handlers.cleared = handler
    return () => (unsubscribed.cleared += 1)
  })
  vi.spyOn(TradeFillService, 'loadTradeFillSnapshot').mockImplementation(() => {
    const read = deferred<TradeFillSnapshot>()
    reads.push(read)
    return read.promise
  })
  return {
    handlers,
    unsubscribed,
    reads,
    fills: (...entries: TradeFillWithSeq[]) => handlers.fills!(entries.map(fillEvent)),
    patches: (...entries: TradeFillWithSeq[]) => handlers.patches!(entries.map(patchEvent)),
  }
}

async function started(first: TradeFillSnapshot) {
  const feed = sources()
  const store = useTradeFillStore()
  const start = store.ensureStarted()
  await vi.waitFor(() => expect(feed.reads).toHaveLength(1))
  feed.reads[0]!.resolve(first)
  await start
  return { store, feed }
}

const shown = (store: ReturnType<typeof useTradeFillStore>) =>
  store.snapshotFills.map((e) => [e.seq, e.fill.fill_id ?? null, e.fill.qty])
const deltaIds = (deltas: FillDelta[]) =>
  deltas.map((d) => [d.prev?.seq ?? null, d.next?.seq ?? null])

describe('trade fill store', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => vi.restoreAllMocks())

  it('shows a snapshot fill in its newest normalized form and drops updates of absent fills', async () => {
    const { store } = await started(
      snapshot({
        lastSeq: 9,
        fills: [entry(1, 'a'), entry(2, 'b'), entry(3, 'a', { qty: 99 })],
        normalizationUpdates: [entry(5, 'a', { qty: 5 }), entry(4, 'a', { qty: 4 }), entry(6, 'z')],
      }),
    )
    expect(shown(store)).toEqual([
      [5, 'a', 5],
      [2, 'b', 1],
    ])
    expect([...store.fillsById.keys()]).toEqual([key('a'), key('b')])
    expect(store.lastSeq).toBe(9)
  })

  it('admits a fill once: a repeat changes nothing, the row keeps its normalized form', async () => {
    const { store, feed } = await started(snapshot({ fills: [entry(1, 'a')] }))
    feed.patches(entry(2, 'a', { qty: 7 }))
    expect(deltaIds(store.lastBatchDeltas)).toEqual([[1, 2]])
    feed.fills(entry(3, 'a', { qty: 1 }))
    expect(store.lastBatchDeltas).toEqual([])
    expect(shown(store)).toEqual([[2, 'a', 7]])
  })

  it('admits the earliest of one fill delivered twice in a batch out of seq order', async () => {
    const { store, feed } = await started(snapshot())
    feed.fills(entry(9, 'b'), entry(5, 'a', { qty: 2 }), entry(3, 'a', { qty: 1 }))
    expect(shown(store)).toEqual([
      [3, 'a', 1],
      [9, 'b', 1],
    ])
  })

  it('keeps a normalization that comes before its fill and shows the fill patched on arrival', async () => {
    const { store, feed } = await started(snapshot())
    feed.patches(entry(5, 'a', { qty: 3 }))
    expect(shown(store)).toEqual([])
    feed.fills(entry(4, 'a'))
    expect(shown(store)).toEqual([[5, 'a', 3]])
    expect(deltaIds(store.lastBatchDeltas)).toEqual([[null, 5]])
  })

  it.each([
    { name: 'an older one', seqs: [6, 4], qty: 6 },
    { name: 'an equal one', seqs: [6, 6], qty: 6 },
    { name: 'a newer one', seqs: [6, 8], qty: 8 },
  ])('after a normalization, $name wins only when newer', async ({ seqs, qty }) => {
    const { store, feed } = await started(snapshot({ fills: [entry(1, 'a')] }))
    for (const seq of seqs) feed.patches(entry(seq, 'a', { qty: seq }))
    expect(shown(store)).toEqual([[qty, 'a', qty]])
  })

  it('replaces a row once for several normalizations of it in one batch', async () => {
    const { store, feed } = await started(snapshot({ fills: [entry(1, 'a')] }))
    feed.patches(entry(4, 'a', { qty: 4 }), entry(3, 'a', { qty: 3 }))
    expect(deltaIds(store.lastBatchDeltas)).toEqual([[1, 4]])
    expect(shown(store)).toEqual([[4, 'a', 4]])
  })

  it('keeps every delivery of a fill without an id as a row of its own', async () => {
    const { store, feed } = await started(snapshot())
    feed.fills(entry(7, null), entry(8, null))
    feed.fills(entry(7, null))
    expect([...store.fillsById.keys()]).toEqual(['seq:7', 'seq:8'])
  })

  it.each([
    { connection: 'c1', seq: 9, admitted: false },
    { connection: 'c1', seq: 10, admitted: false },
    { connection: 'c1', seq: 11, admitted: true },
    { connection: 'c2', seq: 5, admitted: true },
  ])(
    'with c1 retired at 10 a $connection fill of seq $seq is admitted: $admitted',
    async ({ connection, seq, admitted }) => {
      const base = entry(1, 'n', { connection_id: connection })
      const { store, feed } = await started(
        snapshot({ fills: [base], retiredConnectionSequences: { c1: 10 } }),
      )
      feed.fills(entry(seq, 'a', { connection_id: connection }))
      feed.patches(entry(seq, 'n', { connection_id: connection, qty: 42 }))
      expect(shown(store)).toEqual(
        admitted
          ? [
              [seq, 'n', 42],
              [seq, 'a', 1],
            ]
          : [[1, 'n', 1]],
      )
    },
  )

  it('replays what came during the snapshot read after it, one by one in seq order', async () => {
    const feed = sources()
    const store = useTradeFillStore()
    const start = store.ensureStarted()
    await vi.waitFor(() => expect(feed.reads).toHaveLength(1))
    // Its fill comes after the normalization by seq: the fill alone would show qty 1.
    feed.fills(entry(12, 'c'))
    feed.patches(entry(13, 'c', { qty: 2 }), entry(3, 'a', { qty: 9 }))
    feed.fills(entry(2, 'a', { qty: 50 }), entry(11, 'b'))
    expect(store.snapshotFills).toEqual([])
    feed.reads[0]!.resolve(snapshot({ lastSeq: 2, fills: [entry(2, 'a')] }))
    await start
    expect(shown(store)).toEqual([
      [3, 'a', 9],
      [11, 'b', 1],
      [13, 'c', 2],
    ])
    expect(store.lastSeq).toBe(13)
  })

  it('after a clearing, removes every row first, then adds the fresh snapshot rows', async () => {
    const { store, feed } = await started(snapshot({ fills: [entry(1, 'a'), entry(2, 'b')] }))
    const published: FillDelta[][] = []
    store.$subscribe(() => published.push(store.lastBatchDeltas))
    feed.handlers.cleared!()
    expect(deltaIds(store.lastBatchDeltas)).toEqual([
      [1, null],
      [2, null],
    ])
    expect(feed.unsubscribed).toEqual({ fills: 1, patches: 1, cleared: 1 })
    await vi.waitFor(() => expect(feed.reads).toHaveLength(2))
    feed.reads[1]!.resolve(
      snapshot({ fills: [entry(2, 'b')], retiredConnectionSequences: { c1: 1 } }),
    )
    await vi.waitFor(() => expect(deltaIds(store.lastBatchDeltas)).toEqual([[null, 2]]))
    expect(shown(store)).toEqual([[2, 'b', 1]])
    feed.fills(entry(1, 'a'))
    expect(shown(store)).toEqual([[2, 'b', 1]])
  })

  it('keeps its rows and listeners when the read after a reconnection fails, and reads again', async () => {
    const bridge = installFakeShellBridge()
    // A window that sounds no tone: a fill tone here would hold back the next test's.
    bridge.metadata.currentWindow.label = 'quiet'
    try {
      const { store, feed } = await started(snapshot({ lastSeq: 1, fills: [entry(1, 'a')] }))
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      // Every list the store publishes, as the panel takes them.
      const published: number[][][] = []
      watch(
        () => store.lastBatchDeltas,
        (deltas) => published.push(deltaIds(deltas) as number[][]),
        { flush: 'sync' },
      )

      // The read fails: the row stays, and the fill pushed while it was under way is added.
      bridge.changeConnection('reconnected')
      expect(feed.reads).toHaveLength(2)
      feed.fills(entry(2, 'b'))
      expect(shown(store)).toEqual([[1, 'a', 1]])
      feed.reads[1]!.reject({ errorCode: 'SHELL', errorMsg: 'the back end closed the connection' })
      await settle()
      expect(shown(store)).toEqual([
        [1, 'a', 1],
        [2, 'b', 1],
      ])
      expect(feed.unsubscribed).toEqual({ fills: 0, patches: 0, cleared: 0 })
      expect(bridge.connectionHandlerCount()).toBe(1)
      feed.fills(entry(3, 'c'))
      expect(store.fillsById.has(key('c'))).toBe(true)

      // Read again after a while: the snapshot's rows (a fill and a correction missed while
      // away) replace the shown ones as one list of changes, then the fill pushed meanwhile.
      vi.advanceTimersByTime(500)
      expect(feed.reads).toHaveLength(3)
      feed.fills(entry(7, 'e'))
      feed.reads[2]!.resolve(
        snapshot({
          lastSeq: 6,
          fills: [entry(1, 'a'), entry(2, 'b'), entry(3, 'c'), entry(4, 'd')],
          normalizationUpdates: [entry(6, 'a', { qty: 8 })],
        }),
      )
      await settle()
      expect(shown(store)).toEqual([
        [6, 'a', 8],
        [2, 'b', 1],
        [3, 'c', 1],
        [4, 'd', 1],
        [7, 'e', 1],
      ])
      expect(published.slice(-2)).toEqual([
        [
          [1, 6],
          [2, 2],
          [3, 3],
          [null, 4],
        ],
        [[null, 7]],
      ])

      // A later reconnection reads at once.
      bridge.changeConnection('reconnected')
      expect(feed.reads).toHaveLength(4)
    } finally {
      vi.useRealTimers()
      removeFakeShellBridge()
    }
  })

  it('undoes a start whose snapshot fails, and starts anew on the next call', async () => {
    const feed = sources()
    const store = useTradeFillStore()
    const start = store.ensureStarted()
    await vi.waitFor(() => expect(feed.reads).toHaveLength(1))
    feed.fills(entry(5, 'a'))
    feed.reads[0]!.reject(new Error('refused'))
    await expect(start).rejects.toThrow('refused')
    expect(feed.unsubscribed).toEqual({ fills: 1, patches: 1, cleared: 1 })
    const again = store.ensureStarted()
    await vi.waitFor(() => expect(feed.reads).toHaveLength(2))
    feed.reads[1]!.resolve(snapshot({ fills: [entry(1, 'b')] }))
    await again
    expect(shown(store)).toEqual([[1, 'b', 1]])
  })

  it('sounds a batch that admits a row, never a repeat or a normalization, and stamps its last event rendered', async () => {
    installFakeShellBridge()
    vi.useFakeTimers({ toFake: ['performance'] })
    const tones = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue()
    try {
      const { feed } = await started(snapshot({ fills: [entry(1, 'a')] }))
      // Each batch well apart, so that only the batch itself decides.
      const batches: [string, () => TradeFillWithSeq[], number][] = [
        ['a repeat of the shown fill', () => [entry(2, 'a')], 0],
        ['its normalization', () => [entry(3, 'a', { qty: 5 })], 0],
        ['a new fill beside a repeat', () => [entry(5, 'b'), entry(4, 'a')], 1],
      ]
      for (const [what, batch, sounded] of batches) {
        vi.advanceTimersByTime(2_000)
        tones.mockClear()
        const entries = batch()
        if (what === 'its normalization') feed.patches(...entries)
        else feed.fills(...entries)
        expect(tones, what).toHaveBeenCalledTimes(sounded)
        // The batch in seq order: its last event is the highest seq.
        const last = entries.reduce((a, b) => (a.seq > b.seq ? a : b))
        expect(typeof last.fill.latency?.frontend_rendered_ms, what).toBe('bigint')
        for (const other of entries.filter((e) => e !== last))
          expect(other.fill.latency?.frontend_rendered_ms, what).toBeUndefined()
      }
    } finally {
      vi.useRealTimers()
      removeFakeShellBridge()
    }
  })

  it('a stop during the read discards the late snapshot and the late events', async () => {
    const feed = sources()
    const store = useTradeFillStore()
    const start = store.ensureStarted()
    await vi.waitFor(() => expect(feed.reads).toHaveLength(1))
    const lateFills = feed.handlers.fills!
    store.stop()
    feed.reads[0]!.resolve(snapshot({ fills: [entry(1, 'a')] }))
    await start
    lateFills([fillEvent(entry(2, 'b'))])
    expect(store.snapshotFills).toEqual([])
    expect(store.lastSeq).toBe(0)
  })
})
