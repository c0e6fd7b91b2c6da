// The positions panel's rows between the store's changes and the grid: changes become pending
// rows and removals, flushed as one grid transaction; while the user scrolls they wait as raw
// positions (the latest change per row), converted only 120 ms after the last scroll event.
import type { TraderAccountPosition } from '@/shared/events.generated'
import { positionIdentityKey } from '@/state/positions/trade-record-identity'
import type { PositionDelta } from '@/state/positions/trader-position-store'
import type { PositionRow } from './positions-columns'

export const SCROLL_IDLE_MS = 120

/** One grid transaction; empty lists are left out. */
export interface PositionRowTransaction {
  remove?: PositionRow[]
  update?: PositionRow[]
  add?: PositionRow[]
}

export interface PositionRowStateDeps {
  toRow(position: TraderAccountPosition): PositionRow
  apply(transaction: PositionRowTransaction): void
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export class PositionRowState {
  rowData: PositionRow[] = []
  private readonly index = new Map<string, number>()
  private readonly pendingRows = new Map<string, PositionRow>()
  private readonly pendingRemovals = new Set<string>()
  // While scrolling: the latest change per id, a position to add or update, or null to remove.
  private readonly buffered = new Map<string, TraderAccountPosition | null>()
  private scrollTimer: unknown
  private scrolling = false

  constructor(private readonly deps: PositionRowStateDeps) {}

  /** The rows of the store's list, as the panel mounts. */
  load(positions: readonly TraderAccountPosition[]): void {
    this.rowData = positions.map((position) => this.deps.toRow(position))
    this.reindex()
  }

  private reindex(): void {
    this.index.clear()
    this.rowData.forEach((row, i) => this.index.set(row.id, i))
  }

  /** One list of the store's deltas. */
  handle(deltas: readonly PositionDelta[]): void {
    if (deltas.length === 0) return
    for (const delta of deltas) {
      const removal = delta.next === null
      const position = removal ? delta.prev : delta.next
      if (position === null) continue
      const id = positionIdentityKey(position)
      if (this.scrolling) {
        // The latest change of an id stands, in arrival order.
        this.buffered.delete(id)
        this.buffered.set(id, removal ? null : position)
      } else {
        this.pend(id, removal ? null : position)
      }
    }
    if (!this.scrolling) this.flush()
  }

  private pend(id: string, position: TraderAccountPosition | null): void {
    if (position === null) {
      this.pendingRows.delete(id)
      this.pendingRemovals.add(id)
    } else {
      this.pendingRemovals.delete(id)
      this.pendingRows.set(id, this.deps.toRow(position))
    }
  }

  /** Any scroll of the grid body; the buffered changes go out 120 ms after the last one. */
  scrolled(): void {
    this.scrolling = true
    if (this.scrollTimer !== undefined) this.deps.clearTimeout(this.scrollTimer)
    this.scrollTimer = this.deps.setTimeout(() => this.scrollEnded(), SCROLL_IDLE_MS)
  }

  private scrollEnded(): void {
    this.scrollTimer = undefined
    this.scrolling = false
    for (const [id, position] of this.buffered) this.pend(id, position)
    this.buffered.clear()
    this.flush()
  }

  /** Applies what is pending to the rows and hands the grid one transaction. */
  flush(): void {
    const remove: PositionRow[] = []
    if (this.pendingRemovals.size > 0) {
      const kept: PositionRow[] = []
      for (const row of this.rowData) {
        if (this.pendingRemovals.has(row.id)) remove.push(row)
        else kept.push(row)
      }
      this.rowData = kept
      this.reindex()
    }
    const update: PositionRow[] = []
    const add: PositionRow[] = []
    for (const [id, row] of this.pendingRows) {
      const at = this.index.get(id)
      if (at === undefined) {
        this.index.set(id, this.rowData.length)
        this.rowData.push(row)
        add.push(row)
      } else {
        this.rowData[at] = row
        update.push(row)
      }
    }
    this.pendingRows.clear()
    this.pendingRemovals.clear()
    const transaction: PositionRowTransaction = {
      ...(remove.length > 0 ? { remove } : {}),
      ...(update.length > 0 ? { update } : {}),
      ...(add.length > 0 ? { add } : {}),
    }
    if (remove.length + update.length + add.length > 0) this.deps.apply(transaction)
  }

  /** Unmounting: the scroll timer and buffer go. */
  dispose(): void {
    if (this.scrollTimer !== undefined) this.deps.clearTimeout(this.scrollTimer)
    this.scrollTimer = undefined
    this.scrolling = false
    this.buffered.clear()
    this.pendingRows.clear()
    this.pendingRemovals.clear()
  }
}
