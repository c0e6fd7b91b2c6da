import type { PositionEventsHandler } from '@/workers/position-event-worker-client'
import { listenTradeRecordsCleared } from './trade_record_events'
import { listenTraderPositionsBatch } from './trader_position_events'

export * from './trader_position_service'
export { listenTraderPositionsBatch } from './trader_position_events'
export {
  listenTradeRecordsCleared,
  ADAPTER_TRADE_RECORDS_CLEARED_EVENT,
} from './trade_record_events'

/** The event sources the position store follows, as one object a test can replace. */
export const TraderPositionEvents = {
  batches: (handler: PositionEventsHandler): Promise<() => void> =>
    listenTraderPositionsBatch(handler),
  cleared: (handler: () => void): (() => void) => listenTradeRecordsCleared(handler),
}
