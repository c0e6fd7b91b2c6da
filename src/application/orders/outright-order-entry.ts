// Pure helpers that turn what the order panels hold into outright order requests: prices by order
// type, the client order ids of each panel, the algorithm parameters' defaults, and the cancel and
// amend requests of an existing order. The panels call them; nothing here talks to the back end.

import type {
  AmendOutrightOrder,
  OrderType,
  OutrightOrderRequest,
  PovOrderParams,
  TwapOrderParams,
} from '@/shared/events.generated'

/** The most lots an order carries: the request's quantity is a signed 32-bit integer. */
export const MAX_ORDER_LOTS = 2 ** 31 - 1

/**
 * Why an order's quantity cannot be sent: above MAX_ORDER_LOTS ("lotsTooLarge"), or empty, not a
 * whole number or below 1 ("lots"); null when it can.
 */
export function orderLotsProblem(lots: number | null): 'lots' | 'lotsTooLarge' | null {
  if (lots !== null && lots > MAX_ORDER_LOTS) return 'lotsTooLarge'
  return lots === null || !Number.isInteger(lots) || lots <= 0 ? 'lots' : null
}

/** What the TWAP form sends when the user changes nothing. */
export const DEFAULT_TWAP_PARAMS: Readonly<TwapOrderParams> = Object.freeze({
  start_time_utc: null,
  total_time_seconds: 1800,
  slice_time_seconds: 120,
  order_size_variation_percent: 30,
  fak_fill: true,
  initial_offset: 1,
  slice_time_variation_percent: 10,
  algo_type: 0,
  fak_retry_time: 1,
  last_slice_retry_time: 0,
  fak_offset: 1,
  soft_reject_limit: 1,
  reject_wait_time_seconds: 5,
  time_extension_percent: 30,
})

/** How long a POV order participates when the user chooses no end time of their own. */
export const DEFAULT_POV_DURATION_MINUTES = 60

/** An instant as the algorithm forms send it: UTC, "T" and "Z", whole seconds. */
export function utcSecondsText(instant: Date): string {
  return instant.toISOString().replace(/\.\d{3}Z$/, 'Z')
}

/** What the POV form sends when the user changes nothing, ending 60 minutes after `now`. */
export function defaultPovParams(now: Date): PovOrderParams {
  return {
    participation_rate: 0.1,
    check_interval_seconds: 10,
    end_time_utc: utcSecondsText(new Date(now.getTime() + DEFAULT_POV_DURATION_MINUTES * 60_000)),
    primary_order_style: 0,
  }
}

/** A POV order goes out only with an end time that still lies ahead once the user confirmed. */
export function povSendable(pov: PovOrderParams, confirmedAt: Date): boolean {
  if (!pov.end_time_utc) return false
  const end = Date.parse(pov.end_time_utc)
  return Number.isFinite(end) && end > confirmedAt.getTime()
}

export interface OrderEntryPrices {
  price1: number
  price2: number | null
  is_fixed_price: boolean
}

/**
 * The price members of the order entry panel's new order: market, TWAP and POV orders carry no
 * price; a stop-limit order its stop price in `price1` and its limit price in `price2`; any other
 * order its price in `price1`. `is_fixed_price` is true when a price was entered.
 */
export function orderEntryPrices(
  orderType: OrderType,
  entered: { price?: number | null; stopPrice?: number | null; limitPrice?: number | null },
): OrderEntryPrices {
  if (orderType === 'market' || orderType === 'twap' || orderType === 'pov') {
    return { price1: 0, price2: null, is_fixed_price: false }
  }
  if (orderType === 'stop_limit') {
    const stop = entered.stopPrice ?? null
    const limit = entered.limitPrice ?? null
    return { price1: stop ?? 0, price2: limit, is_fixed_price: stop !== null || limit !== null }
  }
  const price = entered.price ?? null
  return { price1: price ?? 0, price2: null, is_fixed_price: price !== null }
}

// The last millisecond a client order id of this page used: ids never repeat within a page, so
// two orders sent in one millisecond (a double click, the order entry and the ladder together)
// are never taken for one.
let lastClientOrderMs = -Infinity

/** The millisecond an id made now uses: `epochMs`, or one past the page's last when that is later. */
export function nextClientOrderMs(epochMs: number): number {
  const ms = Math.max(epochMs, lastClientOrderMs + 1)
  lastClientOrderMs = ms
  return ms
}

/**
 * The order entry's client order id: the user name, "|" and the time in epoch milliseconds, moved
 * on past the page's previous id when that used the same or a later millisecond.
 */
export function clientOrderId(userName: string, epochMs: number): string {
  return `${userName}|${nextClientOrderMs(epochMs)}`
}

/** The depth ladder's client order id; "dom" stands in for a missing user name. */
export function ladderClientOrderId(userName: string | null | undefined, epochMs: number): string {
  return clientOrderId(userName || 'dom', epochMs)
}

/** An imported row's client order id: user, "|import|", the batch id, "|", the row number. */
export function importClientOrderId(userName: string, batchId: string, row: number): string {
  return `${userName}|import|${batchId}|${row}`
}

/** The members of an existing order that its cancel and amend requests copy. */
export interface ExistingOutrightOrder {
  connection_id?: string | null
  trader_account?: string | null
  client_order_id?: string | null
  order_type?: OrderType | null
  lots?: number | null
  /** As the order book carries it: the price's text, or a number. */
  price2?: string | number | null
  remarks?: string | null
  order_reference?: string | null
  c_book?: string | null
  c_strategy?: string | null
}

function route(
  order: ExistingOutrightOrder,
): Pick<OutrightOrderRequest, 'connection_id' | 'routing_account'> {
  // The route goes along only with a connection: without one the back end resolves the account.
  if (!order.connection_id) return {}
  return { connection_id: order.connection_id, routing_account: order.trader_account ?? null }
}

/**
 * The cancel request of an existing order, or null when it has no client order id. The orders
 * table trims the id and names the order type; the ladder badge sends the id alone.
 */
export function outrightCancelRequest(
  order: ExistingOutrightOrder,
  options: { trim: boolean; withOrderType: boolean },
): OutrightOrderRequest | null {
  const raw = order.client_order_id ?? ''
  const id = options.trim ? raw.trim() : raw
  if (!id) return null
  const payload: { client_order_id: string; order_type?: OrderType } = { client_order_id: id }
  if (options.withOrderType && order.order_type) payload.order_type = order.order_type
  return { ...route(order), action: { action_type: 'cancel', payload } }
}

/**
 * The amend request of an existing order, or null without a new price. Quantity and second price
 * come from the change (null where it leaves them); the tags are copied from the order.
 */
export function outrightAmendRequest(
  order: ExistingOutrightOrder,
  change: { price1?: number | null; lots?: number | null; price2?: number | null },
): OutrightOrderRequest | null {
  const id = (order.client_order_id ?? '').trim()
  if (!id || change.price1 === undefined || change.price1 === null) return null
  const payload: AmendOutrightOrder = {
    client_order_id: id,
    trader_account: order.trader_account ?? '',
    lots: change.lots ?? null,
    price1: change.price1,
    price2: change.price2 ?? null,
    remarks: order.remarks ?? null,
    order_reference: order.order_reference ?? null,
    c_book: order.c_book ?? null,
    c_strategy: order.c_strategy ?? null,
  }
  return { ...route(order), action: { action_type: 'amend', payload } }
}

/** An order's price as its record carries it (text or number): the number, or null. */
export function orderPriceNumber(value: string | number | null | undefined): number | null {
  if (value === null || value === undefined || value === '') return null
  const price = Number(value)
  return Number.isFinite(price) ? price : null
}

/**
 * The amend that moves a working order to `price1` and changes nothing else: the order's own
 * `lots` (none where the connection amends by cancel and resubmit, so that the amendment keeps
 * the total its chain was given) and its own second price. Null as for `outrightAmendRequest`.
 */
export function outrightPriceAmendRequest(
  order: ExistingOutrightOrder,
  price1: number,
  cancelAndResubmit: boolean,
): OutrightOrderRequest | null {
  return outrightAmendRequest(order, {
    price1,
    lots: cancelAndResubmit ? null : (order.lots ?? null),
    price2: orderPriceNumber(order.price2),
  })
}
