// The static order controls of a connection's adapter kind (the generated
// ADAPTER_ORDER_CAPABILITIES rows), as the order entry, the depth ladder and the order grid apply
// them. They shape what is offered and may be sent; whether an order is admitted is still decided
// when it is dispatched.

import { isUnknownOutcome } from '@/error/api-error'
import {
  ADAPTER_ORDER_CAPABILITIES,
  UNAVAILABLE_ORDER_CAPABILITIES,
  type CanonicalHedgeFlag,
  type CanonicalOpenClose,
  type Order,
  type OrderCapabilities,
  type OrderType,
  type PovOrderParams,
  type TimeInForce,
  type TwapOrderParams,
} from '@/shared/events.generated'

/** What the lookup needs of the runtime configuration: each adapter instance's kind. */
export interface CapabilityRuntimeConfig {
  adapter_instances: readonly { connection_id: string; adapter_type: string }[]
}

/**
 * The row of a connection: none without a connection (nothing is restricted); the row of the
 * adapter kind of the connection's adapter instance; the unavailable row when there is no
 * configuration, no such instance or no row for its kind.
 */
export function resolveOrderCapabilities(
  config: CapabilityRuntimeConfig | null | undefined,
  connectionId: string | null | undefined,
): Readonly<OrderCapabilities> | null {
  if (connectionId === null || connectionId === undefined) return null
  const instance = config?.adapter_instances.find((i) => i.connection_id === connectionId)
  if (!instance) return UNAVAILABLE_ORDER_CAPABILITIES
  const rows: Readonly<Record<string, OrderCapabilities>> = ADAPTER_ORDER_CAPABILITIES
  return Object.hasOwn(rows, instance.adapter_type)
    ? rows[instance.adapter_type]!
    : UNAVAILABLE_ORDER_CAPABILITIES
}

/** The terms of an outright order that a row restricts. */
export interface OutrightOrderTerms {
  orderType: OrderType
  timeInForce: TimeInForce
  openClose: CanonicalOpenClose
  hedgeFlag: CanonicalHedgeFlag
  isFixedPrice: boolean
  twap?: TwapOrderParams | null
  pov?: PovOrderParams | null
}

/**
 * Whether a row allows these terms (without a row, any). An order with TWAP or POV parameters is
 * governed by `algorithm_orders`, not by `order_types`.
 */
export function isOrderInputSupported(
  row: Readonly<OrderCapabilities> | null | undefined,
  terms: OutrightOrderTerms,
): boolean {
  if (!row) return true
  const algorithm = Boolean(terms.twap) || Boolean(terms.pov)
  const typeAllowed = algorithm ? row.algorithm_orders : row.order_types.includes(terms.orderType)
  return (
    typeAllowed &&
    row.time_in_force.includes(terms.timeInForce) &&
    row.open_close.includes(terms.openClose) &&
    row.hedge_flags.includes(terms.hedgeFlag) &&
    (terms.isFixedPrice || !row.fixed_price_only)
  )
}

/** A strategy order's contract is a strategy contract key, "STRATEGY\<name>\<date>". */
export function isStrategyOrder(order: Pick<Order, 'contract_id'>): boolean {
  const key = order.contract_id.trim()
  return key.length > 'STRATEGY\\'.length && key.toUpperCase().startsWith('STRATEGY\\')
}

/**
 * Whether a working order may be edited under a row. Without a row, or with native amendment,
 * yes. Otherwise only by cancel and resubmit, and only a plain fixed-price day limit order that
 * is working (or part filled with lots left), has its original order id and open/close and hedge
 * flags the row offers, is not a strategy order and has no unresolved outcome.
 */
export function canEditOrder(
  row: Readonly<OrderCapabilities> | null | undefined,
  order: Order | null | undefined,
): boolean {
  if (!order) return false
  if (!row || row.amend) return true
  if (!row.amend_via_cancel_resubmit) return false
  const working =
    order.status === 'working' || (order.status === 'part_filled' && (order.remaining_qty ?? 0) > 0)
  return (
    !isUnknownOutcome(order.error) &&
    !isStrategyOrder(order) &&
    order.order_type === 'limit' &&
    order.time_in_force === 'day' &&
    order.is_fixed_price === true &&
    working &&
    Boolean(order.original_order_id) &&
    order.canonical_open_close != null &&
    row.open_close.includes(order.canonical_open_close) &&
    order.canonical_hedge_flag != null &&
    row.hedge_flags.includes(order.canonical_hedge_flag)
  )
}

/**
 * Whether an amendment under the row is carried out by cancelling the order and submitting a new
 * one (the row amends by cancel and resubmit and not natively): its confirmation says so, and the
 * request leaves the quantity to the replacement.
 */
export function amendCreatesNewOrder(row: Readonly<OrderCapabilities> | null | undefined): boolean {
  return Boolean(row && !row.amend && row.amend_via_cancel_resubmit)
}

/** What an instrument is, as far as the panel can tell; "unknown" restricts nothing. */
export type InstrumentAsset = 'future' | 'option' | 'forward' | 'strategy' | 'unknown'

/**
 * Why a row keeps an instrument from being ordered, or null: a futures-only row refuses an
 * instrument known not to be a future ("futuresOnly"); a row without strategy orders refuses a
 * strategy contract ("strategyOrders"). An instrument of unknown kind is left to the dispatch.
 */
export function instrumentRestriction(
  row: Readonly<OrderCapabilities> | null | undefined,
  asset: InstrumentAsset,
): 'futuresOnly' | 'strategyOrders' | null {
  if (!row) return null
  if (asset === 'strategy' && !row.strategy_orders) return 'strategyOrders'
  if (row.futures_only && asset !== 'future' && asset !== 'unknown') return 'futuresOnly'
  return null
}

/** The statuses of an order that still rests at its broker, so that a cancel can reach it. */
const RESTING_STATUSES: ReadonlySet<string> = new Set([
  'submitted',
  'queued',
  'sent',
  'working',
  'amend_pending',
  'part_filled',
  'held_order',
  'armed',
  'triggered',
  'paused',
  'parked',
])

/** Whether the order still rests at its broker (a part-filled one only with lots left). */
export function isRestingOrder(order: Pick<Order, 'status' | 'remaining_qty'>): boolean {
  if (!order.status || !RESTING_STATUSES.has(order.status)) return false
  return order.status !== 'part_filled' || (order.remaining_qty ?? 1) > 0
}

/**
 * Whether the orders grid offers an outright order's cancel: the order names itself by a client
 * order id, is no strategy order (those are cancelled through their strategy controls) and still
 * rests (a part-filled one only with lots left). The capability row's `cancel` is not consulted:
 * whether a cancel is admitted is the broker's to say when it is sent.
 */
export function canCancelOrder(order: Order | null | undefined): boolean {
  if (!order) return false
  if (!(order.client_order_id ?? '').trim() || isStrategyOrder(order)) return false
  return isRestingOrder(order)
}
