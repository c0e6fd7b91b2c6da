// What the orders grid offers on an order's row besides its cancel: the edit of a working order
// under its connection's order controls (its price, a stop limit's limit price, and its quantity
// where the connection amends in place), the amend request the edit sends, and a strategy order's
// controls (pause, resume, cancel). Nothing here talks to the back end.

import type {
  Order,
  OrderCapabilities,
  OutrightOrderRequest,
  StrategyControlAction,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import {
  amendCreatesNewOrder,
  canEditOrder,
  isRestingOrder,
  isStrategyOrder,
} from './order-capabilities'
import { orderPriceNumber, outrightAmendRequest } from './outright-order-entry'
import { strategyAmendRequest, strategyControlRequest } from './strategy-order-entry'

/** How an editable order is edited, with the terms the edit starts from. */
export interface OrderEditTerms {
  strategy: boolean
  /** The order's second price is edited too: a stop limit's limit price. */
  secondPrice: boolean
  /** The quantity can be changed: the connection amends the order in place. */
  quantity: boolean
  /** The connection carries the amendment out by cancelling the order and submitting a new one. */
  createsNewOrder: boolean
  price1: number | null
  price2: number | null
  lots: number | null
}

// Order types without a price of their own to change.
const UNPRICED_TYPES: ReadonlySet<string> = new Set(['market', 'twap', 'pov'])

/**
 * How the grid edits the order, or null when it offers no edit: the order still rests, the row
 * allows its edit (`canEditOrder`), it is priced, and it names itself as its request needs (an
 * outright order by its client order id, a strategy order by its order id, and only where the
 * row offers strategy orders).
 */
export function orderEditTerms(
  row: Readonly<OrderCapabilities> | null | undefined,
  order: Order | null | undefined,
): OrderEditTerms | null {
  if (!order || !isRestingOrder(order) || !canEditOrder(row, order)) return null
  if (!order.order_type || UNPRICED_TYPES.has(order.order_type)) return null
  const strategy = isStrategyOrder(order)
  if (strategy && ((row && !row.strategy_orders) || !(order.order_id ?? '').trim())) return null
  if (!strategy && !(order.client_order_id ?? '').trim()) return null
  const createsNewOrder = amendCreatesNewOrder(row)
  return {
    strategy,
    secondPrice: order.order_type === 'stop_limit',
    quantity: !createsNewOrder,
    createsNewOrder,
    price1: orderPriceNumber(order.price1) ?? order.price ?? null,
    price2: orderPriceNumber(order.price2),
    lots: order.lots ?? (order.qty === undefined ? null : order.qty),
  }
}

/** What the user entered in the edit; a member left as the order had it is sent as null. */
export interface OrderEditChange {
  price1: number | null
  price2?: number | null
  lots?: number | null
}

export type OrderEditRequest =
  | { scope: 'outright'; request: OutrightOrderRequest }
  | { scope: 'strategy'; request: StrategyOrderRequest }

function changed(value: number | null | undefined, before: number | null): number | null {
  return value === null || value === undefined || value === before ? null : value
}

/**
 * The amend request of an edit, or null without a price: the price always (an amendment needs
 * one); the second price and the quantity only where the edit offers them and the user changed
 * them, null otherwise.
 */
export function orderEditRequest(
  order: Order,
  terms: OrderEditTerms,
  change: OrderEditChange,
): OrderEditRequest | null {
  if (change.price1 === null || !Number.isFinite(change.price1)) return null
  const amended = {
    price1: change.price1,
    price2: terms.secondPrice ? changed(change.price2, terms.price2) : null,
    lots: terms.quantity ? changed(change.lots, terms.lots) : null,
  }
  if (terms.strategy) {
    const request = strategyAmendRequest(order, amended)
    return request && { scope: 'strategy', request }
  }
  const request = outrightAmendRequest(order, amended)
  return request && { scope: 'outright', request }
}

/**
 * The controls the grid offers on a strategy order: pause while it works, resume while it is
 * paused, cancel while it rests; none for an outright order, one without an order id, or on a row
 * that offers no strategy orders.
 */
export function strategyControlsOffered(
  row: Readonly<OrderCapabilities> | null | undefined,
  order: Order | null | undefined,
): StrategyControlAction[] {
  if (!order || !isStrategyOrder(order) || !(order.order_id ?? '').trim()) return []
  if ((row && !row.strategy_orders) || !isRestingOrder(order)) return []
  if (order.status === 'paused') return ['resume', 'cancel']
  if (order.status === 'working' || order.status === 'part_filled') return ['pause', 'cancel']
  return ['cancel']
}

/** The control request of a strategy order, or null when the grid does not offer it. */
export function orderControlRequest(
  row: Readonly<OrderCapabilities> | null | undefined,
  order: Order,
  action: StrategyControlAction,
): StrategyOrderRequest | null {
  return strategyControlsOffered(row, order).includes(action)
    ? strategyControlRequest(order, action)
    : null
}
