// The newest change of market-data providers a store has heard of. The back end stamps every tick
// it routes after a change above that change's `changed_at_ms`, so a tick stamped at or below it
// (or not stamped) was taken before the change: it may come from a route that no longer serves
// its contract, and the store drops it. A pushed tick's stamp is a big integer (the page's event
// listener made it one), a tick from a snapshot's reply a number: both compare with the change's.

import type { PageLatency } from '@/api/pipeline-latency'
import type { ProductMarketDataProviderChange } from '@/shared/events.generated'

export interface StampedTick {
  latency?: PageLatency
}

export class ProviderChangeWatermark {
  #changedAtMs: number | undefined

  /** The largest `changed_at_ms` noted so far (whatever user it named), if any. */
  get changedAtMs(): number | undefined {
    return this.#changedAtMs
  }

  /** Notes a change; every notice clears the store's ticks, so the caller clears them after. */
  note(change: ProductMarketDataProviderChange): void {
    if (this.#changedAtMs === undefined || change.changed_at_ms > this.#changedAtMs)
      this.#changedAtMs = change.changed_at_ms
  }

  admits(tick: StampedTick): boolean {
    if (this.#changedAtMs === undefined) return true
    const stamp = tick.latency?.backend_received_ms
    return stamp !== undefined && stamp !== null && stamp > this.#changedAtMs
  }

  /** The ticks of a batch taken after the newest change, in their order. */
  admitted<T extends StampedTick>(batch: readonly T[]): T[] {
    return batch.filter((tick) => this.admits(tick))
  }
}
