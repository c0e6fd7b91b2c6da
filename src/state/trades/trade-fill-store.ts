// The window's fills: the back end's snapshot, then the pushed fills and normalized forms. A fill
// is an immutable execution kept under its identity key (or "seq:<n>" without one), the first
// delivery winning; a normalization replaces the shown form only with a higher `seq`, and one that
// comes before its fill waits in the index until the fill arrives, so the two kinds may arrive in
// either order. A connection's retirement barrier drops its late fills. Events that come while the
// snapshot is read are held and replayed after it, one by one in `seq` order. The clearing of a
// connection's trade records stops the store and starts it again from a new snapshot. A
// reconnection of the page's channel (whose pushes in between were lost) reads the snapshot again
// over the rows shown, which stay, with the listeners, while the read is under way and when it
// fails (it is then tried again: snapshot-reread); the read's rows replace them as one batch of
// changes.
import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import { markFrontendRendered } from '@/api/pipeline-latency'
import { playTradeActivitySound } from '@/application/orders/trade-activity-sound'
import { TradeFillEvents, TradeFillService } from '@/application/services/trade_fill_services'
import type { TradeFillSnapshot, TradeFillWithSeq } from '@/shared/events.generated'
import type {
  TradeFillEvent,
  TradeFillNormalizationEvent,
} from '@/workers/order-fill-event-worker-protocol'
import { onShellReconnected } from '@/shell'
import { snapshotReread } from '@/state/snapshot-reread'
import { tradeFillIdentityKey } from './fill-identity-key'

/** One row's change: `prev` null for an added row, `next` null for a removed one. */
export interface FillDelta {
  prev: TradeFillWithSeq | null
  next: TradeFillWithSeq | null
}

/** The key a fill's row is stored and shown under. */
export function tradeFillStorageKey(entry: TradeFillWithSeq): string {
  return tradeFillIdentityKey(entry.fill) ?? `seq:${entry.seq}`
}

type Held =
  | { tag: 'fill'; event: TradeFillEvent }
  | { tag: 'normalization'; event: TradeFillNormalizationEvent }

export const useTradeFillStore = defineStore('trade-fills', () => {
  // Changed in place and announced after each applied batch.
  const snapshotFills = shallowRef<TradeFillWithSeq[]>([])
  const fillsById = shallowRef(new Map<string, TradeFillWithSeq>())
  const lastSeq = shallowRef(0)
  const lastBatchDeltas = shallowRef<FillDelta[]>([])

  const indexes = new Map<string, number>()
  const normalizations = new Map<string, TradeFillWithSeq>()
  let barriers = new Map<string, number>()
  let fillMark = -1
  let normalizationMark = -1
  let generation = 0
  let hydrating = false
  let held: Held[] = []
  let started = false
  let starting: Promise<void> | null = null
  let unsubscribe: (() => void)[] = []

  function projected(entry: TradeFillWithSeq): TradeFillWithSeq {
    const key = tradeFillIdentityKey(entry.fill)
    return (key !== null && normalizations.get(key)) || entry
  }

  function retired(entry: TradeFillWithSeq): boolean {
    const connection = entry.fill.connection_id
    if (connection == null) return false
    const barrier = barriers.get(connection)
    return barrier !== undefined && entry.seq <= barrier
  }

  function updateLastSeq(): void {
    lastSeq.value = Math.max(0, fillMark, normalizationMark)
  }

  // Each change comes with the storage key of its row, built once per event.
  function publish(changes: { key: string; delta: FillDelta }[]): void {
    const list = snapshotFills.value
    const byId = fillsById.value
    let removed = false
    for (const { key, delta } of changes) {
      if (delta.next !== null) {
        const index = indexes.get(key)
        if (index === undefined) {
          indexes.set(key, list.length)
          list.push(delta.next)
        } else {
          list[index] = delta.next
        }
        byId.set(key, delta.next)
      } else if (delta.prev !== null) {
        const index = indexes.get(key)
        if (index === undefined) continue
        list.splice(index, 1)
        byId.delete(key)
        removed = true
      }
    }
    if (removed) {
      indexes.clear()
      list.forEach((entry, index) => indexes.set(tradeFillStorageKey(entry), index))
    }
    if (changes.length > 0) {
      triggerRef(snapshotFills)
      triggerRef(fillsById)
    }
    lastBatchDeltas.value = changes.map((change) => change.delta)
  }

  // Batches come in `seq` order as a rule: those are taken as they are, without a sorted copy.
  function bySeq<T extends { fill: TradeFillWithSeq }>(events: readonly T[]): readonly T[] {
    for (let i = 1; i < events.length; i += 1)
      if (events[i]!.fill.seq < events[i - 1]!.fill.seq)
        return [...events].sort((a, b) => a.fill.seq - b.fill.seq)
    return events
  }

  // Without a retired connection nothing is dropped: the batch itself, not a filtered copy.
  function unretired<T extends { fill: TradeFillWithSeq }>(events: readonly T[]): readonly T[] {
    return barriers.size === 0 ? events : events.filter((event) => !retired(event.fill))
  }

  // `owner`: the start the batch came to; a tone for it plays only while that start is current.
  function applyFills(events: readonly TradeFillEvent[], owner: number): void {
    const kept = unretired(events)
    for (const event of kept) fillMark = Math.max(fillMark, event.fill.seq)
    updateLastSeq()
    const changes: { key: string; delta: FillDelta }[] = []
    const byId = fillsById.value
    const sorted = bySeq(kept)
    for (const { fill } of sorted) {
      const identity = tradeFillIdentityKey(fill.fill)
      const key = identity ?? `seq:${fill.seq}`
      if (byId.has(key)) continue
      const shown = (identity !== null && normalizations.get(identity)) || fill
      // Admitted at once, so a repeat later in the batch finds its row.
      byId.set(key, shown)
      changes.push({ key, delta: { prev: null, next: shown } })
    }
    publish(changes)
    if (changes.length > 0) playTradeActivitySound('fill', () => owner === generation)
    markFrontendRendered(sorted.at(-1)?.fill.fill.latency)
  }

  function applyNormalizations(events: readonly TradeFillNormalizationEvent[]): void {
    const kept = unretired(events)
    for (const event of kept) normalizationMark = Math.max(normalizationMark, event.fill.seq)
    updateLastSeq()
    const changes: { key: string; delta: FillDelta }[] = []
    const changed = new Map<string, number>()
    const sorted = bySeq(kept)
    for (const { fill } of sorted) {
      const key = tradeFillIdentityKey(fill.fill)
      if (key === null) continue
      const row = fillsById.value.get(key)
      const against = normalizations.get(key) ?? row
      if (against !== undefined && against.seq >= fill.seq) continue
      normalizations.set(key, fill)
      if (row === undefined) continue
      // Several of one row in one batch: one change, from the row shown before the first.
      const open = changed.get(key)
      if (open === undefined) {
        changed.set(key, changes.length)
        changes.push({ key, delta: { prev: row, next: fill } })
      } else {
        changes[open]!.delta = { prev: changes[open]!.delta.prev, next: fill }
      }
      fillsById.value.set(key, fill)
    }
    publish(changes)
    markFrontendRendered(sorted.at(-1)?.fill.fill.latency)
  }

  function applySnapshot(snapshot: TradeFillSnapshot): void {
    barriers = new Map()
    for (const [connection, barrier] of Object.entries(snapshot.retiredConnectionSequences ?? {}))
      if (typeof barrier === 'number') barriers.set(connection, barrier)
    indexes.clear()
    fillsById.value = new Map()
    normalizations.clear()
    const baseKeys = new Set<string>()
    for (const entry of snapshot.fills) {
      const key = tradeFillIdentityKey(entry.fill)
      if (key !== null) baseKeys.add(key)
    }
    for (const update of snapshot.normalizationUpdates) {
      const key = tradeFillIdentityKey(update.fill)
      if (key === null || !baseKeys.has(key)) continue
      const stored = normalizations.get(key)
      if (stored === undefined || stored.seq < update.seq) normalizations.set(key, update)
    }
    const admitted: TradeFillWithSeq[] = []
    for (const entry of snapshot.fills) {
      const key = tradeFillStorageKey(entry)
      if (fillsById.value.has(key)) continue
      const shown = projected(entry)
      indexes.set(key, admitted.length)
      fillsById.value.set(key, shown)
      admitted.push(shown)
    }
    snapshotFills.value = admitted
    const highest = (list: TradeFillWithSeq[]) =>
      list.reduce((max, entry) => Math.max(max, entry.seq), -1)
    const floor = (list: TradeFillWithSeq[]) =>
      list.length > 0 || snapshot.lastSeq > 0 ? snapshot.lastSeq : -1
    fillMark = Math.max(floor(snapshot.fills), highest(snapshot.fills))
    normalizationMark = Math.max(
      floor(snapshot.normalizationUpdates),
      highest(snapshot.normalizationUpdates),
    )
    updateLastSeq()
    triggerRef(fillsById)
    lastBatchDeltas.value = []
  }

  // The events held while a snapshot was read, replayed one by one in `seq` order.
  function release(): void {
    hydrating = false
    const replay = held.sort((a, b) => a.event.fill.seq - b.event.fill.seq)
    held = []
    for (const item of replay) {
      if (item.tag === 'fill') applyFills([item.event], generation)
      else applyNormalizations([item.event])
    }
  }

  const reread = snapshotReread<TradeFillSnapshot>({
    name: 'fills',
    read: (silent) => TradeFillService.loadTradeFillSnapshot({ silent }),
    hold: () => {
      hydrating = true
    },
    applied: (snapshot) => {
      const shown = fillsById.value
      applySnapshot(snapshot)
      const deltas: FillDelta[] = []
      for (const [key, prev] of shown)
        if (!fillsById.value.has(key)) deltas.push({ prev, next: null })
      for (const [key, next] of fillsById.value) deltas.push({ prev: shown.get(key) ?? null, next })
      lastBatchDeltas.value = deltas
      release()
    },
    failed: release,
  })

  function reconnected(owner: number): void {
    if (owner === generation) reread.reconnected()
  }

  function dropListeners(): void {
    for (const stopOne of unsubscribe) stopOne()
    unsubscribe = []
  }

  function stop(): void {
    generation += 1
    reread.cancel()
    dropListeners()
    held = []
    hydrating = false
    indexes.clear()
    normalizations.clear()
    barriers = new Map()
    fillsById.value = new Map()
    snapshotFills.value = []
    fillMark = -1
    normalizationMark = -1
    lastSeq.value = 0
    lastBatchDeltas.value = []
    started = false
    starting = null
  }

  async function startAgain(owner: number): Promise<void> {
    if (owner !== generation) return
    const shown = [...snapshotFills.value]
    stop()
    lastBatchDeltas.value = shown.map((prev) => ({ prev, next: null }))
    const restart = generation
    try {
      await ensureStarted()
      if (restart === generation)
        lastBatchDeltas.value = snapshotFills.value.map((next) => ({ prev: null, next }))
    } catch (failure) {
      console.error('[fills] refresh after connection retirement failed', failure)
    }
  }

  async function run(owner: number): Promise<void> {
    hydrating = true
    const listeners: (() => void)[] = []
    const undo = () => listeners.forEach((stopOne) => stopOne())
    try {
      listeners.push(TradeFillEvents.cleared(() => void startAgain(owner)))
      const stopReconnected = onShellReconnected(() => reconnected(owner))
      if (stopReconnected) listeners.push(stopReconnected)
      listeners.push(
        TradeFillEvents.fills((events) => {
          if (owner !== generation) return
          if (hydrating) for (const event of events) held.push({ tag: 'fill', event })
          else applyFills(events, owner)
        }),
      )
      listeners.push(
        TradeFillEvents.normalizations((events) => {
          if (owner !== generation) return
          if (hydrating) for (const event of events) held.push({ tag: 'normalization', event })
          else applyNormalizations(events)
        }),
      )
    } catch (failure) {
      undo()
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) {
      undo()
      return
    }
    unsubscribe = listeners
    let snapshot: TradeFillSnapshot
    try {
      snapshot = await TradeFillService.loadTradeFillSnapshot()
    } catch (failure) {
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) return
    applySnapshot(snapshot)
    release()
    started = true
    reread.started()
  }

  /** Starts the store once; a call while it runs or is started waits for the same start. */
  function ensureStarted(): Promise<void> {
    if (started) return Promise.resolve()
    starting ??= run(generation).catch((failure: unknown) => {
      starting = null
      throw failure
    })
    return starting
  }

  return { snapshotFills, fillsById, lastSeq, lastBatchDeltas, ensureStarted, stop }
})
