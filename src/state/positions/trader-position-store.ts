// The window's positions: the back end's snapshot, then its numbered batches applied row by row in
// `seq` order, each row keeping the place it was first seen in. Events that come while the
// snapshot is read are held and applied after it, above its `lastSeq` only; a row's watermark
// (kept for removed rows too) stops a late change from bringing back an older state. The clearing
// of a connection's trade records stops the store and starts it again from a new snapshot. A
// reconnection of the page's channel (whose pushes in between were lost) reads the snapshot again
// over the rows shown, which stay, with the listeners, while the read is under way and when it
// fails (it is then tried again: snapshot-reread); the read's rows, with the events held
// meanwhile, replace them as one list of changes.

import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import {
  TraderPositionEvents,
  TraderPositionService,
} from '@/application/services/trader_position_services'
import type { TraderAccountPosition, TraderPositionSnapshot } from '@/shared/events.generated'
import {
  enqueuePositionEvent,
  type TraderPositionEvent,
} from '@/workers/position-event-worker-protocol'
import { onShellReconnected } from '@/shell'
import { snapshotReread } from '@/state/snapshot-reread'
import { positionIdentityKey } from './trade-record-identity'

/** One row's change: `prev` null for an added row, `next` null for a removed one. */
export interface PositionDelta {
  prev: TraderAccountPosition | null
  next: TraderAccountPosition | null
}

export const useTraderPositionStore = defineStore('trader-positions', () => {
  // Changed in place and announced after each applied set (a table of thousands of rows).
  const snapshotPositions = shallowRef<TraderAccountPosition[]>([])
  const lastBatchDeltas = shallowRef<PositionDelta[]>([])
  const loading = shallowRef(true)

  const rows = new Map<string, TraderAccountPosition>()
  const indexes = new Map<string, number>()
  const watermarks = new Map<string, number>()
  let snapshotSeq = 0
  let generation = 0
  let hydrating = false
  let buffered = new Map<string, TraderPositionEvent>()
  let started = false
  let starting: Promise<void> | null = null
  let stopBatches: (() => void) | undefined
  let stopCleared: (() => void) | undefined
  let stopReconnected: (() => void) | undefined

  function reindex(): void {
    indexes.clear()
    snapshotPositions.value.forEach((row, index) => indexes.set(positionIdentityKey(row), index))
  }

  // Applies the events; the changes they made, or null when they made none.
  function applyEvents(events: Iterable<TraderPositionEvent>): PositionDelta[] | null {
    const fresh = new Map<string, TraderPositionEvent>()
    for (const event of events) {
      const key = positionIdentityKey(event.position)
      const floor = Math.max(snapshotSeq, watermarks.get(key) ?? 0)
      if (event.seq <= floor) continue
      enqueuePositionEvent(fresh, key, event)
    }
    if (fresh.size === 0) return null
    const deltas: PositionDelta[] = []
    const list = snapshotPositions.value
    const removedAt: number[] = []
    for (const [key, event] of fresh) {
      watermarks.set(key, event.seq)
      if (event.kind !== 'remove') continue
      const index = indexes.get(key)
      if (index === undefined) continue
      removedAt.push(index)
      deltas.push({ prev: rows.get(key) ?? event.position, next: null })
      rows.delete(key)
    }
    if (removedAt.length > 0) {
      for (const index of removedAt.sort((a, b) => b - a)) list.splice(index, 1)
      reindex()
    }
    for (const [key, event] of fresh) {
      if (event.kind !== 'upsert') continue
      const index = indexes.get(key)
      const prev = rows.get(key) ?? null
      if (index === undefined) {
        indexes.set(key, list.length)
        list.push(event.position)
      } else {
        list[index] = event.position
      }
      rows.set(key, event.position)
      deltas.push({ prev, next: event.position })
    }
    triggerRef(snapshotPositions)
    loading.value = false
    return deltas
  }

  function publishEvents(events: Iterable<TraderPositionEvent>): void {
    const deltas = applyEvents(events)
    if (deltas !== null) lastBatchDeltas.value = deltas
  }

  function received(events: TraderPositionEvent[]): void {
    if (!hydrating) {
      publishEvents(events)
      return
    }
    for (const event of events)
      enqueuePositionEvent(buffered, positionIdentityKey(event.position), event)
  }

  function forget(): void {
    rows.clear()
    indexes.clear()
    watermarks.clear()
  }

  // The snapshot's rows in place of the store's.
  function takeSnapshot(snapshot: TraderPositionSnapshot): void {
    forget()
    snapshotSeq = snapshot.lastSeq
    snapshotPositions.value = [...snapshot.positions]
    for (const row of snapshotPositions.value) rows.set(positionIdentityKey(row), row)
    reindex()
    loading.value = false
    hydrating = false
  }

  function takeHeld(): Iterable<TraderPositionEvent> {
    const held = buffered
    buffered = new Map()
    return held.values()
  }

  const reread = snapshotReread<TraderPositionSnapshot>({
    name: 'positions',
    read: (silent) => TraderPositionService.loadSnapshot({ silent }),
    hold: () => {
      hydrating = true
    },
    applied: (snapshot) => {
      const shown = new Map(rows)
      takeSnapshot(snapshot)
      // One list for the snapshot and the events held with it: a watcher that runs once after
      // several lists would see only the last.
      applyEvents(takeHeld())
      const deltas: PositionDelta[] = []
      for (const [key, prev] of shown) if (!rows.has(key)) deltas.push({ prev, next: null })
      for (const [key, next] of rows) deltas.push({ prev: shown.get(key) ?? null, next })
      lastBatchDeltas.value = deltas
    },
    failed: () => {
      hydrating = false
      publishEvents(takeHeld())
    },
  })

  function reconnected(owner: number): void {
    if (owner === generation) reread.reconnected()
  }

  function stop(): void {
    generation += 1
    reread.cancel()
    stopCleared?.()
    stopCleared = undefined
    stopReconnected?.()
    stopReconnected = undefined
    stopBatches?.()
    stopBatches = undefined
    buffered = new Map()
    hydrating = false
    forget()
    snapshotPositions.value = []
    snapshotSeq = 0
    lastBatchDeltas.value = []
    loading.value = true
    started = false
    starting = null
  }

  async function startAgain(owner: number): Promise<void> {
    if (owner !== generation) return
    const shown = [...snapshotPositions.value]
    stop()
    lastBatchDeltas.value = shown.map((prev) => ({ prev, next: null }))
    const restart = generation
    try {
      await ensureStarted()
      if (restart === generation)
        lastBatchDeltas.value = snapshotPositions.value.map((next) => ({ prev: null, next }))
    } catch (failure) {
      console.error('[positions] refresh after connection retirement failed', failure)
    }
  }

  async function run(owner: number): Promise<void> {
    loading.value = true
    hydrating = true
    stopCleared = TraderPositionEvents.cleared(() => void startAgain(owner))
    stopReconnected = onShellReconnected(() => reconnected(owner))
    let unsubscribe: () => void
    try {
      unsubscribe = await TraderPositionEvents.batches(received)
    } catch (failure) {
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) {
      unsubscribe()
      return
    }
    stopBatches = unsubscribe
    let snapshot
    try {
      snapshot = await TraderPositionService.loadSnapshot()
    } catch (failure) {
      if (owner === generation) stop()
      throw failure
    }
    if (owner !== generation) return
    takeSnapshot(snapshot)
    lastBatchDeltas.value = []
    publishEvents(takeHeld())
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

  return { snapshotPositions, lastBatchDeltas, loading, ensureStarted, stop }
})
