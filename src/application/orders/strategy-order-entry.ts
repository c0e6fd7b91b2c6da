// Pure helpers that turn the strategy ticket and an existing strategy order into strategy order
// requests: the per-leg lists, the maximum volumes read from the contract's text, the scheduled
// time, the new order of a ticket (the order entry's, or an imported row's), and the control and
// amend requests.

import type {
  CanonicalHedgeFlag,
  CanonicalOpenClose,
  CanonicalOrderSide,
  NewStrategyOrder,
  OrderType,
  StrategyContract,
  StrategyControlAction,
  StrategyOrderRequest,
  TimeInForce,
} from '@/shared/events.generated'
import { clientOrderId, orderEntryPrices } from './outright-order-entry'

export type MaxVolResult = { ok: true; values: number[] } | { ok: false; message: string }

/**
 * One maximum volume per leg from the strategy contract's `max_vol` text: split at runs of white
 * space, ",", ";", "|" and "/"; pieces that are empty, no finite number or negative are dropped;
 * one number stands for every leg, otherwise there must be one per leg. Each is truncated.
 */
export function strategyMaxVol(text: string, legCount: number): MaxVolResult {
  const numbers = text
    .split(/[\s,;|/]+/u)
    .filter((piece) => piece !== '')
    .map(Number)
    .filter((n) => Number.isFinite(n) && n >= 0)
    .map(Math.trunc)
  if (numbers.length === 0) return { ok: false, message: 'Strategy max vol is required.' }
  if (numbers.length === 1)
    return { ok: true, values: Array.from({ length: Math.max(legCount, 1) }, () => numbers[0]!) }
  if (numbers.length !== legCount) {
    return { ok: false, message: `Strategy max vol must provide 1 value or ${legCount} values.` }
  }
  return { ok: true, values: numbers }
}

/**
 * A per-leg list: the ticket's per-leg choices when there is exactly one per leg, else its single
 * value repeated for every leg (at least once).
 */
export function perLegValues<T>(perLeg: readonly T[], single: T, legCount: number): T[] {
  if (perLeg.length === legCount && legCount > 0) return [...perLeg]
  return Array.from({ length: Math.max(legCount, 1) }, () => single)
}

/** Per-leg accounts are trimmed and empty ones dropped before they are matched to the legs. */
export function perLegAccounts(
  perLeg: readonly string[],
  single: string,
  legCount: number,
): string[] {
  const trimmed = perLeg.map((a) => a.trim()).filter((a) => a !== '')
  return perLegValues(trimmed, single, legCount)
}

/** The strategy order's scheduled time: ISO 8601 in UTC with milliseconds and "Z". */
export function strategyScheduledTime(instant: Date): string {
  return instant.toISOString()
}

/** The strategy contract's minimum active volume as the order carries it: truncated. */
export function strategyMinActiveVol(minActiveVol: number): number {
  return Math.trunc(minActiveVol)
}

/** The order types a strategy order is sent with; a ticket's other types go as "limit". */
export const STRATEGY_ORDER_TYPES = [
  'limit',
  'market',
  'stop',
  'stop_limit',
  'trailing_stop',
] as const satisfies readonly OrderType[]
const TIMES_IN_FORCE: readonly string[] = ['day', 'gtc', 'gtd'] satisfies TimeInForce[]
const SIDES: readonly string[] = ['buy', 'sell'] satisfies CanonicalOrderSide[]

/** What a strategy ticket holds: its terms, its single account and flags, and per-leg choices. */
export interface StrategyTicket {
  orderType: string | null | undefined
  timeInForce: string | null | undefined
  side: string | null | undefined
  lots: number | null | undefined
  price?: number | null
  stopPrice?: number | null
  limitPrice?: number | null
  account: string
  legAccounts?: readonly string[]
  openClose: CanonicalOpenClose
  legOpenClose?: readonly CanonicalOpenClose[]
  hedgeFlag: CanonicalHedgeFlag
  legHedgeFlags?: readonly CanonicalHedgeFlag[]
}

export type NewStrategyOrderResult =
  { ok: true; order: NewStrategyOrder } | { ok: false; message: string }

function strategyOrderType(value: string | null | undefined): OrderType {
  return (STRATEGY_ORDER_TYPES as readonly string[]).includes(value ?? '')
    ? (value as OrderType)
    : 'limit'
}

/**
 * The new strategy order of a ticket on `contract`, with its client order id and scheduled time:
 * the contract's name and date; the ticket's order type, time in force and side ("limit", "day"
 * and "buy" where it has none of those); its quantity (0 when empty); its prices as the order type
 * takes them; one account, open/close and hedge flag per leg; each leg's lots multiplier; the
 * contract's minimum active volume and its maximum volumes, or the message why they cannot be read.
 */
export function newStrategyOrder(
  contract: StrategyContract,
  ticket: StrategyTicket,
  ids: { clientOrderId: string; scheduledAt: Date },
): NewStrategyOrderResult {
  const legs = contract.leg_contracts.length
  const maxVol = strategyMaxVol(contract.max_vol, legs)
  if (!maxVol.ok) return maxVol
  const orderType = strategyOrderType(ticket.orderType)
  const prices = orderEntryPrices(orderType, {
    price: ticket.price,
    stopPrice: ticket.stopPrice,
    limitPrice: ticket.limitPrice,
  })
  return {
    ok: true,
    order: {
      contract_name: contract.contract_name,
      contract_date: contract.contract_date,
      order_type: orderType,
      time_in_force: TIMES_IN_FORCE.includes(ticket.timeInForce ?? '')
        ? (ticket.timeInForce as TimeInForce)
        : 'day',
      order_side: SIDES.includes(ticket.side ?? '') ? (ticket.side as CanonicalOrderSide) : 'buy',
      lots: ticket.lots ?? 0,
      client_order_id: ids.clientOrderId,
      trader_accounts: perLegAccounts(ticket.legAccounts ?? [], ticket.account, legs),
      scheduled_time_utc: strategyScheduledTime(ids.scheduledAt),
      price1: prices.price1,
      price2: prices.price2,
      open_close: perLegValues(ticket.legOpenClose ?? [], ticket.openClose, legs),
      hedge_flag: perLegValues(ticket.legHedgeFlags ?? [], ticket.hedgeFlag, legs),
      is_fixed_price: prices.is_fixed_price,
      lots_multiplier: contract.leg_contracts.map((leg) => leg.lots_multiplier),
      min_active_vol: strategyMinActiveVol(contract.min_active_vol),
      max_vol: maxVol.values,
      is_paused_on_order: false,
    },
  }
}

export type StrategyTicketRequestResult =
  { ok: true; request: StrategyOrderRequest } | { ok: false; message: string }

/**
 * The order entry's new strategy order: the panel's connection (null without one), no routing
 * account, the client order id of the user name and `now`, scheduled at `now`.
 */
export function strategyTicketRequest(
  contract: StrategyContract,
  ticket: StrategyTicket,
  context: { connectionId: string | null | undefined; userName: string; now: number },
): StrategyTicketRequestResult {
  const built = newStrategyOrder(contract, ticket, {
    clientOrderId: clientOrderId(context.userName, context.now),
    scheduledAt: new Date(context.now),
  })
  if (!built.ok) return built
  return {
    ok: true,
    request: {
      connection_id: context.connectionId || null,
      action: { action_type: 'add', payload: built.order },
    },
  }
}

/** The members of an existing strategy order that its control and amend requests copy. */
export interface ExistingStrategyOrder {
  connection_id?: string | null
  trader_account?: string | null
  order_id?: string | null
  remarks?: string | null
  c_book?: string | null
  c_strategy?: string | null
}

function route(
  order: ExistingStrategyOrder,
): Pick<StrategyOrderRequest, 'connection_id' | 'routing_account'> {
  const out: Pick<StrategyOrderRequest, 'connection_id' | 'routing_account'> = {
    routing_account: order.trader_account ?? null,
  }
  if (order.connection_id) out.connection_id = order.connection_id
  return out
}

/** Cancel, pause or resume an existing strategy order; null when it has no order id. */
export function strategyControlRequest(
  order: ExistingStrategyOrder,
  action: StrategyControlAction,
): StrategyOrderRequest | null {
  const id = (order.order_id ?? '').trim()
  if (!id) return null
  return { ...route(order), action: { action_type: 'control', payload: { action, order_id: id } } }
}

/** Amend an existing strategy order; quantity and prices from the change, null where it leaves them. */
export function strategyAmendRequest(
  order: ExistingStrategyOrder,
  change: { lots?: number | null; price1?: number | null; price2?: number | null },
): StrategyOrderRequest | null {
  const id = (order.order_id ?? '').trim()
  if (!id) return null
  return {
    ...route(order),
    action: {
      action_type: 'amend',
      payload: {
        order_id: id,
        lots: change.lots ?? null,
        price1: change.price1 ?? null,
        price2: change.price2 ?? null,
        remarks: order.remarks ?? null,
        c_book: order.c_book ?? null,
        c_strategy: order.c_strategy ?? null,
      },
    },
  }
}
