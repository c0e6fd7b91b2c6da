// The fills panel's rows: one per shown fill under its storage key, latest first, and the grid
// transaction that carries a batch of the store's changes (never a reload of the whole grid).
import { brokerTimeMs } from '@/application/orders/broker-time'
import type { TradeFillWithSeq } from '@/shared/events.generated'
import { tradeFillStorageKey, type FillDelta } from '@/state/trades/trade-fill-store'

export interface TradeFillRow {
  id: string
  seq: number
  fill: TradeFillWithSeq['fill']
}

export interface TradeFillTransaction {
  add: TradeFillRow[]
  update: TradeFillRow[]
  remove: TradeFillRow[]
}

export function toTradeFillRow(entry: TradeFillWithSeq): TradeFillRow {
  return { id: tradeFillStorageKey(entry), seq: entry.seq, fill: entry.fill }
}

function timeOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined
  if (typeof value !== 'string') return undefined
  const time = Date.parse(value)
  return Number.isNaN(time) ? undefined : time
}

const isEmpty = (value: unknown): boolean =>
  value === null || value === undefined || (typeof value === 'string' && value.trim() === '')

/**
 * Ascending order of time-like cells: numbers and texts that read as dates by time, an empty or
 * missing value before any other, other texts by the locale's text order (a date before a text
 * that is none).
 */
export function compareTemporalValues(a: unknown, b: unknown): number {
  const emptyA = isEmpty(a)
  const emptyB = isEmpty(b)
  if (emptyA || emptyB) return emptyA === emptyB ? 0 : emptyA ? -1 : 1
  const timeA = timeOf(a)
  const timeB = timeOf(b)
  if (timeA !== undefined && timeB !== undefined) return timeA - timeB
  if (timeA !== undefined) return -1
  if (timeB !== undefined) return 1
  return String(a).localeCompare(String(b))
}

/**
 * Latest first: by the instant the broker's time names, descending, a tie to the higher `seq`;
 * rows without a time (or with one that names no instant) last.
 */
export function compareTradeFillRowsLatestFirst(a: TradeFillRow, b: TradeFillRow): number {
  return (
    compareTemporalValues(brokerTimeMs(b.fill.timestamp), brokerTimeMs(a.fill.timestamp)) ||
    b.seq - a.seq
  )
}

export function buildTradeFillSnapshotRows(entries: readonly TradeFillWithSeq[]): TradeFillRow[] {
  return entries.map(toTradeFillRow).sort(compareTradeFillRowsLatestFirst)
}

/** A change under one id is an update; otherwise the old row goes and the new one comes. */
export function buildTradeFillDeltaTransaction(deltas: readonly FillDelta[]): TradeFillTransaction {
  const transaction: TradeFillTransaction = { add: [], update: [], remove: [] }
  for (const delta of deltas) {
    const prev = delta.prev && toTradeFillRow(delta.prev)
    const next = delta.next && toTradeFillRow(delta.next)
    if (prev && next && prev.id === next.id) {
      transaction.update.push(next)
      continue
    }
    if (prev) transaction.remove.push(prev)
    if (next) transaction.add.push(next)
  }
  return transaction
}

export function isEmptyTradeFillTransaction(transaction: TradeFillTransaction): boolean {
  return (
    transaction.add.length === 0 &&
    transaction.update.length === 0 &&
    transaction.remove.length === 0
  )
}

/**
 * The panel's own copy of the grid's rows, by id: the store's changes applied to it, so that a grid
 * built later (or rebuilt) is given exactly the rows a live one holds.
 */
export class TradeFillShadowRows {
  private readonly rows: TradeFillRow[] = []
  private readonly indexes = new Map<string, number>()

  load(entries: readonly TradeFillWithSeq[]): void {
    this.rows.splice(0, this.rows.length, ...buildTradeFillSnapshotRows(entries))
    this.reindex()
  }

  /** The rows latest first. */
  get rowData(): TradeFillRow[] {
    return [...this.rows].sort(compareTradeFillRowsLatestFirst)
  }

  get size(): number {
    return this.rows.length
  }

  apply(deltas: readonly FillDelta[]): void {
    let removed = false
    const remove = (id: string) => {
      const index = this.indexes.get(id)
      if (index === undefined) return
      this.rows.splice(index, 1)
      this.indexes.delete(id)
      removed = true
    }
    for (const delta of deltas) {
      const prev = delta.prev && toTradeFillRow(delta.prev)
      const next = delta.next && toTradeFillRow(delta.next)
      if (prev && (!next || prev.id !== next.id)) {
        remove(prev.id)
        if (removed) this.reindex()
        removed = false
      }
      if (!next) continue
      const index = this.indexes.get(next.id)
      if (index === undefined) {
        this.indexes.set(next.id, this.rows.length)
        this.rows.push(next)
      } else {
        this.rows[index] = next
      }
    }
  }

  private reindex(): void {
    this.indexes.clear()
    this.rows.forEach((row, index) => this.indexes.set(row.id, index))
  }
}

/** `rows` with the deltas applied (replaced in place, removed or appended), latest first. */
export function applyTradeFillDeltaRows(
  rows: readonly TradeFillRow[],
  deltas: readonly FillDelta[],
): TradeFillRow[] {
  const list = [...rows]
  for (const delta of deltas) {
    const prev = delta.prev && toTradeFillRow(delta.prev)
    const next = delta.next && toTradeFillRow(delta.next)
    const at = (id: string) => list.findIndex((row) => row.id === id)
    if (prev && next && prev.id === next.id) {
      const index = at(next.id)
      if (index >= 0) list[index] = next
      else list.push(next)
      continue
    }
    if (prev) {
      const index = at(prev.id)
      if (index >= 0) list.splice(index, 1)
    }
    if (next) {
      const index = at(next.id)
      if (index >= 0) list[index] = next
      else list.push(next)
    }
  }
  return list.sort(compareTradeFillRowsLatestFirst)
}
