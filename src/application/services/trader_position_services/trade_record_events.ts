// The clearing of a connection's trade records (its retirement), as a plain event.
import { listen } from '@/shell'

export const ADAPTER_TRADE_RECORDS_CLEARED_EVENT = 'adapter-trade-records-cleared'

/** Calls `handler` on every clearing; which connection it names does not matter to the caller. */
export function listenTradeRecordsCleared(handler: () => void): () => void {
  return listen(ADAPTER_TRADE_RECORDS_CLEARED_EVENT, () => handler()) ?? (() => {})
}
