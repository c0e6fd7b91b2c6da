// The order entry panel's quick ticket as a request: what the user filled in, checked against the
// connection's order controls, turned into the outright order it sends with the instrument the
// panel showed. Nothing here talks to the back end.

import {
  ADAPTER_ORDER_CAPABILITIES,
  type CanonicalHedgeFlag,
  type CanonicalOpenClose,
  type CanonicalOrderSide,
  type ContractSelection,
  type HalvoContractCatalog,
  type OrderCapabilities,
  type OrderType,
  type OutrightOrderRequest,
  type PovOrderParams,
  type StrategyContract,
  type TimeInForce,
  type TwapOrderParams,
} from '@/shared/events.generated'
import { instrumentContractMembers, instrumentKeyToSelection } from './contract-selection'
import {
  instrumentRestriction,
  isOrderInputSupported,
  isStrategyOrder,
  type InstrumentAsset,
} from './order-capabilities'
import {
  clientOrderId,
  DEFAULT_POV_DURATION_MINUTES,
  DEFAULT_TWAP_PARAMS,
  orderEntryPrices,
  orderLotsProblem,
  povSendable,
  utcSecondsText,
} from './outright-order-entry'
import {
  STRATEGY_ORDER_TYPES,
  strategyMaxVol,
  strategyTicketRequest,
  type StrategyTicketRequestResult,
} from './strategy-order-entry'

/** The order types the quick ticket offers, the algorithms last. */
export const QUICK_TICKET_ORDER_TYPES = [
  'limit',
  'market',
  'stop',
  'stop_limit',
  'trailing_stop',
  'twap',
  'pov',
] as const satisfies readonly OrderType[]
export type QuickTicketOrderType = (typeof QUICK_TICKET_ORDER_TYPES)[number]

// Every value some connection's row offers of `member`, in the rows' order: what no connection
// takes is listed by no ticket and read from no import.
function offeredSomewhere<K extends 'time_in_force' | 'open_close' | 'hedge_flags'>(
  member: K,
): OrderCapabilities[K] {
  const rows: readonly OrderCapabilities[] = Object.values(ADAPTER_ORDER_CAPABILITIES)
  return [...new Set(rows.flatMap((row) => row[member]))] as OrderCapabilities[K]
}

/** The validities, open/close flags ("auto" first) and hedge flags the ticket lists. */
export const QUICK_TICKET_TIME_IN_FORCE: readonly TimeInForce[] = offeredSomewhere('time_in_force')
export const QUICK_TICKET_OPEN_CLOSE: readonly CanonicalOpenClose[] = autoFirst(
  offeredSomewhere('open_close'),
)
export const QUICK_TICKET_HEDGE_FLAGS: readonly CanonicalHedgeFlag[] =
  offeredSomewhere('hedge_flags')

type Entered<T> = { [K in keyof T]: T[K] | null }

/**
 * The ticket's TWAP fields: the parameters as they are sent, each empty while the user clears it,
 * and the start as the instant the user picked (none: the order starts at once).
 */
export type QuickTicketTwapFields = Entered<Omit<TwapOrderParams, 'start_time_utc'>> & {
  startTime: Date | null
}

/**
 * The ticket's POV fields: the share of the market's volume in percent, the check interval, how
 * long the order participates from the moment it is sent, and the working order's style.
 */
export interface QuickTicketPovFields {
  participationPercent: number | null
  checkIntervalSeconds: number | null
  durationMinutes: number | null
  primaryOrderStyle: number | null
}

/** The TWAP fields as the ticket opens: what it sends when the user changes nothing. */
export function defaultQuickTicketTwapFields(): QuickTicketTwapFields {
  const fields: QuickTicketTwapFields & Partial<TwapOrderParams> = {
    ...DEFAULT_TWAP_PARAMS,
    startTime: null,
  }
  delete fields.start_time_utc
  return fields
}

/** The POV fields as the ticket opens: 10 % every 10 s for an hour, the standard style. */
export function defaultQuickTicketPovFields(): QuickTicketPovFields {
  return {
    participationPercent: 10,
    checkIntervalSeconds: 10,
    durationMinutes: DEFAULT_POV_DURATION_MINUTES,
    primaryOrderStyle: 0,
  }
}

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
  hedgeFlag: CanonicalHedgeFlag
  price: number | null
  stopPrice: number | null
  limitPrice: number | null
  /** The algorithms' fields (the defaults where a caller has none). */
  twap?: QuickTicketTwapFields
  pov?: QuickTicketPovFields
}

/**
 * Why the ticket cannot send (an i18n key under "orderEntry.problems"; "readiness": the
 * connection's settlement readiness, told by its own text), or none.
 */
export type QuickTicketProblem =
  | 'account'
  | 'router'
  | 'readiness'
  | 'instrument'
  | 'lots'
  | 'lotsTooLarge'
  | 'price'
  | 'algorithm'
  | 'unsupported'
  | 'strategy'
  | 'strategyInstrument'
  | 'strategyOrders'
  | 'futuresOnly'
  | 'twapOneLot'
  | 'twapSlices'
  | 'twapSliceMultiple'
  | 'twapSizeVariation'
  | 'twapFak'
  | 'povParticipation'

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

// The TWAP members sent as whole numbers: a fraction there would fail the request's reading.
const TWAP_WHOLE_MEMBERS = [
  'initial_offset',
  'algo_type',
  'fak_retry_time',
  'last_slice_retry_time',
  'fak_offset',
  'soft_reject_limit',
] as const

/**
 * The TWAP parameters the ticket's fields give, or null while one is empty, not a number or a
 * fraction where a whole number goes.
 */
export function quickTicketTwapParams(fields: QuickTicketTwapFields): TwapOrderParams | null {
  const { startTime, ...entered } = fields
  if (!Object.values(entered).every((v) => typeof v === 'boolean' || Number.isFinite(v)))
    return null
  if (!TWAP_WHOLE_MEMBERS.every((member) => Number.isInteger(entered[member]))) return null
  if (startTime !== null && !Number.isFinite(startTime.getTime())) return null
  return {
    ...(entered as Omit<TwapOrderParams, 'start_time_utc'>),
    start_time_utc: startTime === null ? null : utcSecondsText(startTime),
  }
}

/**
 * The POV parameters the ticket's fields give at `now`, or null while one is empty or not a
 * number: the percentage as a fraction, the end the duration after `now`.
 */
export function quickTicketPovParams(
  fields: QuickTicketPovFields,
  now: number,
): PovOrderParams | null {
  const { participationPercent, checkIntervalSeconds, durationMinutes, primaryOrderStyle } = fields
  if (
    participationPercent === null ||
    checkIntervalSeconds === null ||
    durationMinutes === null ||
    primaryOrderStyle === null ||
    ![participationPercent, checkIntervalSeconds, durationMinutes].every(Number.isFinite) ||
    !Number.isInteger(primaryOrderStyle)
  )
    return null
  return {
    participation_rate: participationPercent / 100,
    check_interval_seconds: checkIntervalSeconds,
    end_time_utc: utcSecondsText(new Date(now + durationMinutes * 60_000)),
    primary_order_style: primaryOrderStyle,
  }
}

function autoFirst(flags: readonly CanonicalOpenClose[]): CanonicalOpenClose[] {
  return flags.includes('auto') ? ['auto', ...flags.filter((c) => c !== 'auto')] : [...flags]
}

// The choices a connection takes, from its capability row; without a row (no connection chosen)
// the order is not restricted, so every choice the controls list is taken.

/** The validities the connection takes. */
export function quickTicketTimeInForceChoices(
  row: Readonly<OrderCapabilities> | null,
): TimeInForce[] {
  return [...(row ? row.time_in_force : QUICK_TICKET_TIME_IN_FORCE)]
}

/** The open/close flags the connection takes, "auto" first where it takes it. */
export function quickTicketOpenCloseChoices(
  row: Readonly<OrderCapabilities> | null,
): CanonicalOpenClose[] {
  return autoFirst(row ? row.open_close : QUICK_TICKET_OPEN_CLOSE)
}

/** The hedge flags the connection takes. */
export function quickTicketHedgeFlagChoices(
  row: Readonly<OrderCapabilities> | null,
): CanonicalHedgeFlag[] {
  return [...(row ? row.hedge_flags : QUICK_TICKET_HEDGE_FLAGS)]
}

/** Whether the order type is priced from the ticket's one price field. */
export function quickTicketTakesPrice(orderType: QuickTicketOrderType): boolean {
  return orderType === 'limit' || orderType === 'stop' || orderType === 'trailing_stop'
}

/**
 * The first thing that keeps the ticket from sending, or null. An empty quantity keeps it from
 * sending, though the request would carry 0 lots: no broker takes an order for none.
 */
export function quickTicketProblem(
  form: QuickTicketForm,
  row: Readonly<OrderCapabilities> | null,
  asset: InstrumentAsset = 'unknown',
): QuickTicketProblem | null {
  if (form.account.trim() === '') return 'account'
  if (form.routerMissing) return 'router'
  if (form.readiness !== null && form.readiness !== 'trading_ready') return 'readiness'
  if (!form.instrumentKey?.trim()) return 'instrument'
  // A strategy contract is ordered in the ticket's strategy mode, never as an outright order, and
  // not at all where the connection takes no strategy orders.
  if (isStrategyOrder({ contract_id: form.instrumentKey }))
    return quickTicketOffersStrategies(row) ? 'strategyInstrument' : 'strategyOrders'
  const restricted = instrumentRestriction(row, asset)
  if (restricted !== null) return restricted
  const terms = termsProblem(form)
  if (terms !== null) return terms
  const prices = priceMembers(form)
  const supported = isOrderInputSupported(row, {
    orderType: form.orderType,
    timeInForce: form.timeInForce,
    openClose: form.openClose,
    hedgeFlag: form.hedgeFlag,
    isFixedPrice: prices.is_fixed_price,
  })
  if (
    !quickTicketOffers(row, form.orderType) ||
    (!isAlgorithmOrderType(form.orderType) && !supported)
  )
    return 'unsupported'
  return null
}

// The quantity and the prices the order type needs.
function termsProblem(form: QuickTicketForm): QuickTicketProblem | null {
  const lots = form.lots
  const refused = orderLotsProblem(lots)
  if (refused !== null || lots === null) return refused ?? 'lots'
  if (
    quickTicketTakesPrice(form.orderType) &&
    (form.price === null || !Number.isFinite(form.price))
  )
    return 'price'
  if (form.orderType === 'stop_limit' && (form.stopPrice === null || form.limitPrice === null))
    return 'price'
  if (form.orderType === 'twap' && form.twap) {
    const params = quickTicketTwapParams(form.twap)
    return params === null ? 'algorithm' : twapProblem(lots, params)
  }
  if (form.orderType === 'pov' && form.pov) {
    const params = quickTicketPovParams(form.pov, 0)
    if (params === null) return 'algorithm'
    if (!(params.participation_rate > 0 && params.participation_rate <= 1))
      return 'povParticipation'
  }
  return null
}

/**
 * What the broker's algorithm engine would refuse of a TWAP order that the fields' own bounds
 * cannot keep out, in the order it checks: one lot goes as one slice, more lots in at least two
 * slices of one length; the size variation must leave every slice some lots; the FAK algorithm
 * retries, rejects and waits at least once. Told before Confirm, each by the fields it concerns.
 */
function twapProblem(lots: number, twap: TwapOrderParams): QuickTicketProblem | null {
  const slices = twap.total_time_seconds / twap.slice_time_seconds
  if (lots === 1) {
    if (slices !== 1) return 'twapOneLot'
  } else if (slices < 2) return 'twapSlices'
  else if (Math.abs(slices - Math.round(slices)) > Number.EPSILON) return 'twapSliceMultiple'
  const average = lots / slices
  const variation = twap.order_size_variation_percent / 100
  const largest = average * (1 + variation)
  const smallest = average * (1 - variation)
  if (average > largest || average < smallest || smallest <= 0 || largest <= 0)
    return 'twapSizeVariation'
  if (
    twap.algo_type === 1 &&
    (twap.fak_retry_time < 1 || twap.soft_reject_limit < 1 || twap.reject_wait_time_seconds <= 0)
  )
    return 'twapFak'
  return null
}

function priceMembers(form: QuickTicketForm) {
  return orderEntryPrices(form.orderType, {
    price: form.price,
    stopPrice: form.stopPrice,
    limitPrice: form.limitPrice,
  })
}

export interface QuickTicketOrder {
  request: OutrightOrderRequest
  instrument: ContractSelection | undefined
}

/**
 * The new outright order of a ticket that has no problem: the router's connection (null without
 * one), the account as trader and routing account, the ticket's terms and flags, the prices by
 * order type (no second price but a stop limit's), an algorithm's parameters from its fields (a
 * POV order ending its duration after `now`), the instrument the panel showed as the selection.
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
  const twapFields = form.twap ?? defaultQuickTicketTwapFields()
  const povFields = form.pov ?? defaultQuickTicketPovFields()
  const request: OutrightOrderRequest = {
    connection_id: form.connectionId || null,
    routing_account: account,
    action: {
      action_type: 'add',
      payload: {
        trader_account: account,
        ...instrumentContractMembers(key),
        order_type: form.orderType,
        time_in_force: form.timeInForce,
        order_side: form.side,
        lots: form.lots ?? 0,
        price1: prices.price1,
        price2: prices.price2,
        open_close: form.openClose,
        hedge_flag: form.hedgeFlag,
        client_order_id: id,
        is_fixed_price: prices.is_fixed_price,
        // The algorithms' parameters go only with their own order type; a TWAP order repeats its
        // client order id as its reference.
        ...(form.orderType === 'twap'
          ? { twap: quickTicketTwapParams(twapFields)!, order_reference: id }
          : form.orderType === 'pov'
            ? { pov: quickTicketPovParams(povFields, context.now)! }
            : {}),
      },
    },
  }
  return { request, instrument: instrumentKeyToSelection(key, context.catalog) }
}

/**
 * Whether a built ticket order still goes out at the moment the user confirmed it: a POV order
 * only while its end time lies ahead, every other order always.
 */
export function quickTicketOrderSendable(order: QuickTicketOrder, confirmedAtMs: number): boolean {
  const action = order.request.action
  if (action.action_type !== 'add' || !action.payload.pov) return true
  return povSendable(action.payload.pov, new Date(confirmedAtMs))
}

/** Whether the ticket offers its strategy mode: where the connection takes strategy orders. */
export function quickTicketOffersStrategies(row: Readonly<OrderCapabilities> | null): boolean {
  return !row || row.strategy_orders
}

/** The order types of the strategy mode: a strategy order carries no algorithm parameters. */
export function quickTicketStrategyOffers(
  row: Readonly<OrderCapabilities> | null,
  orderType: QuickTicketOrderType,
): boolean {
  if (!(STRATEGY_ORDER_TYPES as readonly string[]).includes(orderType)) return false
  return !row || row.order_types.includes(orderType)
}

/**
 * The per-leg choices of the strategy mode, one entry per leg of the chosen contract; an empty
 * entry stands for the ticket's own account or flag.
 */
export interface StrategyTicketLegs {
  accounts: readonly string[]
  openClose: readonly (CanonicalOpenClose | '')[]
  hedgeFlags: readonly (CanonicalHedgeFlag | '')[]
}

function resolvedLegs(form: QuickTicketForm, legs: StrategyTicketLegs) {
  return {
    accounts: legs.accounts.map((account) => account.trim() || form.account.trim()),
    openClose: legs.openClose.map((flag) => flag || form.openClose),
    hedgeFlags: legs.hedgeFlags.map((flag) => flag || form.hedgeFlag),
  }
}

/**
 * The first thing that keeps the strategy mode from sending, or null: the connection offers no
 * strategy orders, no account or router, an account not ready to trade, no contract, the
 * quantity and prices as for an outright order, terms or a leg's flags the connection does not
 * take, or the contract's max vol text (whose message then says why).
 */
export function quickTicketStrategyProblem(
  form: QuickTicketForm,
  row: Readonly<OrderCapabilities> | null,
  contract: StrategyContract | null,
  legs: StrategyTicketLegs,
): QuickTicketProblem | { maxVol: string } | null {
  if (!quickTicketOffersStrategies(row)) return 'unsupported'
  if (form.account.trim() === '') return 'account'
  if (form.routerMissing) return 'router'
  if (form.readiness !== null && form.readiness !== 'trading_ready') return 'readiness'
  if (contract === null) return 'strategy'
  const terms = termsProblem(form)
  if (terms !== null) return terms
  const resolved = resolvedLegs(form, legs)
  const prices = priceMembers(form)
  const supported =
    quickTicketStrategyOffers(row, form.orderType) &&
    (!row ||
      (row.time_in_force.includes(form.timeInForce) &&
        (prices.is_fixed_price || !row.fixed_price_only) &&
        [form.openClose, ...resolved.openClose].every((f) => row.open_close.includes(f)) &&
        [form.hedgeFlag, ...resolved.hedgeFlags].every((f) => row.hedge_flags.includes(f))))
  if (!supported) return 'unsupported'
  const maxVol = strategyMaxVol(contract.max_vol, contract.leg_contracts.length)
  return maxVol.ok ? null : { maxVol: maxVol.message }
}

/** The new strategy order of a strategy ticket that has no problem. */
export function buildQuickTicketStrategyOrder(
  form: QuickTicketForm,
  contract: StrategyContract,
  legs: StrategyTicketLegs,
  context: { userName: string; now: number },
): StrategyTicketRequestResult {
  const resolved = resolvedLegs(form, legs)
  return strategyTicketRequest(
    contract,
    {
      orderType: form.orderType,
      timeInForce: form.timeInForce,
      side: form.side,
      lots: form.lots,
      price: form.price,
      stopPrice: form.stopPrice,
      limitPrice: form.limitPrice,
      account: form.account.trim(),
      legAccounts: resolved.accounts,
      openClose: form.openClose,
      legOpenClose: resolved.openClose,
      hedgeFlag: form.hedgeFlag,
      legHedgeFlags: resolved.hedgeFlags,
    },
    { connectionId: form.connectionId, userName: context.userName, now: context.now },
  )
}
