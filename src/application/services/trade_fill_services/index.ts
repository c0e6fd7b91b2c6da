// The fills as the store reaches them: the snapshot command and the event sources, each one object
// a test can replace.
import type { ResponseOptions } from '@/api'
import type { TradeFillSnapshot } from '@/shared/events.generated'
import { listenTradeRecordsCleared } from '@/application/services/trader_position_services'
import {
  orderFillEventWorkerClient,
  type OrderFillHandler,
} from '@/workers/order-fill-event-worker-client'
import { fetchTradeFillSnapshot } from './trade_fill_cm'

export { fetchTradeFillSnapshot } from './trade_fill_cm'

export interface TradeFillServiceApi {
  /** The snapshot; with `silent`, a refusal is not shown (the caller says it its own way). */
  loadTradeFillSnapshot(options?: ResponseOptions): Promise<TradeFillSnapshot>
}

export const TradeFillService: TradeFillServiceApi = {
  loadTradeFillSnapshot: (options) => fetchTradeFillSnapshot(options),
}

export function listenTradeFillsBatch(handler: OrderFillHandler<'fill'>): () => void {
  return orderFillEventWorkerClient().subscribeFillsBatch(handler)
}

export function listenTradeFillNormalizationsBatch(
  handler: OrderFillHandler<'fill-normalization'>,
): () => void {
  return orderFillEventWorkerClient().subscribeFillNormalizationsBatch(handler)
}

export const TradeFillEvents = {
  fills: listenTradeFillsBatch,
  normalizations: listenTradeFillNormalizationsBatch,
  cleared: (handler: () => void): (() => void) => listenTradeRecordsCleared(handler),
}
