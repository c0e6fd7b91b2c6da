// The back end's order book as the page reads it: the snapshot command, the pushed order views (in
// batches, through the window's order-and-fill worker) and the clearing of a connection's records.
import { invokeCommand, type ResponseOptions } from '@/api'
import { listenTradeRecordsCleared } from '@/application/services/trader_position_services'
import type { OrderSnapshot } from '@/shared/events.generated'
import {
  orderFillEventWorkerClient,
  type OrderFillHandler,
} from '@/workers/order-fill-event-worker-client'

export const OrderBookService = {
  /** The snapshot; with `silent`, a refusal is not shown (the caller says it its own way). */
  loadOrderSnapshot: (options: ResponseOptions = {}): Promise<OrderSnapshot> =>
    invokeCommand<'order_snapshot', OrderSnapshot>('order_snapshot', {}, options),
}

export const OrderBookEvents = {
  orders: (handler: OrderFillHandler<'order'>): (() => void) =>
    orderFillEventWorkerClient().subscribeOrdersBatch(handler),
  cleared: (handler: () => void): (() => void) => listenTradeRecordsCleared(handler),
}
