// The order entry panel's quick ticket as a request: what the user filled in, checked against the
// connection's order controls, turned into the outright order it sends with the instrument the
// panel showed. Nothing here talks to the back end.

import type {
  CanonicalOpenClose,
  CanonicalOrderSide,
  ContractSelection,
  HalvoContractCatalog,
  OrderCapabilities,
  OrderType,
  OutrightOrderRequest,
  TimeInForce,
} from '@/shared/events.generated'
import { instrumentKeyToSelection } from './contract-selection'
import { isOrderInputSupported } from './order-capabilities'
import {
  clientOrderId,
  DEFAULT_TWAP_PARAMS,
  defaultPovParams,
  orderEntryPrices,
} from './outright-order-entry'

/** The order types the quick ticket offers, the algorithms last. */
export const QUICK_TICKET_ORDER_TYPES = [
  'limit',
  'market',
  'stop',
  'stop_limit',
  'twap',
  'pov',
] as const satisfies readonly OrderType[]
export type QuickTicketOrderType = (typeof QUICK_TICKET_ORDER_TYPES)[number]

export interface QuickTicketForm {
  account: string
  /** The router's connection ('' when none is chosen). */
  connectionId: string
  /** A pick among several connections is required and missing. */
  routerMissing: boolean
  /**
   * The router's settlement readiness ("trading_ready", "action_required", ...) where its
   * connection keeps settlement statements (a CTP account trades once the day's statement is
   * acknowledged); null for any other connection.
   */
  readiness: string | null
  instrumentKey: string | null
  side: CanonicalOrderSide
  lots: number | null
  orderType: QuickTicketOrderType
  timeInForce: TimeInForce
  openClose: CanonicalOpenClose
  price: number | null
  stopPrice: number | null
  limitPrice: number | null
}

/**
 * Why the ticket cannot send (an i18n key under "orderEntry.problems"; "readiness": the
 * connection's settlement readiness, told by its own text), or none.
 */
export type QuickTicketProblem =
  'account' | 'router' | 'readiness' | 'instrument' | 'lots' | 'price' | 'unsupported'

export function isAlgorithmOrderType(orderType: OrderType): boolean {
  return orderType === 'twap' || orderType === 'pov'
}

/** Whether the connection's controls offer the order type on this ticket. */
export function quickTicketOffers(
  row: Readonly<OrderCapabilities> | null,
  orderType: QuickTicketOrderType,
): boolean {
  if (!row) return true
  return isAlgorithmOrderType(orderType)
    ? row.algorithm_orders
    : row.order_types.includes(orderType)
}

/** The open/close flags the ticket offers: the connection's, "auto" first where offered. */
export function quickTicketOpenCloseChoices(
  row: Readonly<OrderCapabilities> | null,
): CanonicalOpenClose[] {
  const offered: CanonicalOpenClose[] = row ? [...row.open_close] : ['auto', 'open', 'close']
  return offered.includes('auto') ? ['auto', ...offered.filter((c) => c !== 'auto')] : offered
}

function needsPrice(orderType: QuickTicketOrderType): boolean {
  return orderType === 'limit' || orderType === 'stop'
}

/** The first thing that keeps the ticket from sending, or null. */
export function quickTicketProblem(
  form: QuickTicketForm,
  row: Readonly<OrderCapabilities> | null,
): QuickTicketProblem | null {
  if (form.account.trim() === '') return 'account'
  if (form.routerMissing) return 'router'
  if (form.readiness !== null && form.readiness !== 'trading_ready') return 'readiness'
  if (!form.instrumentKey?.trim()) return 'instrument'
  if (
    form.lots === null ||
    !Number.isInteger(form.lots) ||
    form.lots <= 0 ||
    form.lots > 2 ** 31 - 1
  )
    return 'lots'
  if (needsPrice(form.orderType) && (form.price === null || !Number.isFinite(form.price)))
    return 'price'
  if (form.orderType === 'stop_limit' && (form.stopPrice === null || form.limitPrice === null))
    return 'price'
  const prices = priceMembers(form)
  const supported = isOrderInputSupported(row, {
    orderType: form.orderType,
    timeInForce: form.timeInForce,
    openClose: form.openClose,
    hedgeFlag: 'speculate',
    isFixedPrice: prices.is_fixed_price,
  })
  if (
    !quickTicketOffers(row, form.orderType) ||
    (!isAlgorithmOrderType(form.orderType) && !supported)
  )
    return 'unsupported'
  return null
}

function priceMembers(form: QuickTicketForm) {
  return orderEntryPrices(form.orderType, {
    price: form.price,
    stopPrice: form.stopPrice,
    limitPrice: form.limitPrice,
  })
}

/**
 * The contract members an instrument key names: an adapter key's exchange, product and term, a
 * catalogue id's three parts. The back end replaces them by the contract the selection resolves
 * to; they stand alone only for a key that names no selection.
 */
export function instrumentContractMembers(key: string): {
  exchange_name: string
  contract_name: string
  contract_date: string
} {
  try {
    const parsed: unknown = JSON.parse(key)
    if (Array.isArray(parsed) && parsed.length === 6 && parsed[0] === 'adapter')
      return {
        exchange_name: String(parsed[2]),
        contract_name: String(parsed[3]),
        contract_date: String(parsed[4]),
      }
    if (Array.isArray(parsed) && parsed.length === 2 && parsed[0] === 'halvo')
      return instrumentContractMembers(String(parsed[1]))
  } catch {
    // Not JSON: a catalogue id or a plain key.
  }
  const parts = key.split('\\')
  if (parts.length === 3)
    return { exchange_name: parts[0]!, contract_name: parts[1]!, contract_date: parts[2]! }
  return { exchange_name: '', contract_name: key, contract_date: '' }
}

export interface QuickTicketOrder {
  request: OutrightOrderRequest
  instrument: ContractSelection | undefined
}

/**
 * The new outright order of a ticket that has no problem: the account as trader account and, with
 * the router's connection, as routing account; the instrument the panel showed as the selection.
 */
export function buildQuickTicketOrder(
  form: QuickTicketForm,
  context: {
    userName: string
    now: number
    catalog: Pick<HalvoContractCatalog, 'contracts'> | null | undefined
  },
): QuickTicketOrder {
  const key = form.instrumentKey!.trim()
  const account = form.account.trim()
  const prices = priceMembers(form)
  const id = clientOrderId(context.userName, context.now)
  const request: OutrightOrderRequest = {
    connection_id: form.connectionId,
    routing_account: account,
    action: {
      action_type: 'add',
      payload: {
        trader_account: account,
        ...instrumentContractMembers(key),
        order_type: form.orderType,
        time_in_force: form.timeInForce,
        order_side: form.side,
        lots: form.lots!,
        price1: prices.price1,
        ...(prices.price2 === null ? {} : { price2: prices.price2 }),
        open_close: form.openClose,
        hedge_flag: 'speculate',
        client_order_id: id,
        is_fixed_price: prices.is_fixed_price,
        // The algorithms' parameters go only with their own order type; a TWAP order repeats its
        // client order id as its reference.
        ...(form.orderType === 'twap'
          ? { twap: { ...DEFAULT_TWAP_PARAMS }, order_reference: id }
          : form.orderType === 'pov'
            ? { pov: defaultPovParams(new Date(context.now)) }
            : {}),
      },
    },
  }
  return { request, instrument: instrumentKeyToSelection(key, context.catalog) }
}
