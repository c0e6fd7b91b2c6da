// The depth ladder's new orders: a click on a price level, or a take or join of the inside market,
// turned into the outright order it sends with the instrument the ladder shows, and what keeps the
// ladder from sending. Nothing here talks to the back end.

import type {
  CanonicalOpenClose,
  CanonicalOrderSide,
  ContractSelection,
  HalvoContractCatalog,
  OrderCapabilities,
  OutrightOrderRequest,
  TimeInForce,
} from '@/shared/events.generated'
import { instrumentContractMembers, instrumentKeyToSelection } from './contract-selection'
import {
  instrumentRestriction,
  isOrderInputSupported,
  type InstrumentAsset,
} from './order-capabilities'
import {
  DEFAULT_TWAP_PARAMS,
  defaultPovParams,
  ladderClientOrderId,
  orderLotsProblem,
} from './outright-order-entry'

/** The order types the ladder places at a clicked level, the algorithms last. */
export const LADDER_ORDER_TYPES = ['limit', 'market', 'twap', 'pov'] as const
export type LadderOrderType = (typeof LADDER_ORDER_TYPES)[number]

/**
 * What the trader did: clicked a level on the buying or the selling side (an order of the chosen
 * type, priced at that level), took the other side's best price (a buy at the best ask, a sell at
 * the best bid) or joined their own side's (a buy at the best bid, a sell at the best ask). Take
 * and join are limit orders at that price whatever type is chosen.
 */
export type LadderAction =
  | { kind: 'level'; side: CanonicalOrderSide; price: number }
  | { kind: 'take'; side: CanonicalOrderSide }
  | { kind: 'join'; side: CanonicalOrderSide }

export interface LadderOrderForm {
  instrumentKey: string | null
  account: string
  /** The router's connection ('' when there is none: nothing is sent then). */
  connectionId: string
  /** A pick among several connections is required and missing. */
  routerMissing: boolean
  /**
   * The router's settlement readiness ("trading_ready", "action_required", ...) where its
   * connection keeps settlement statements, as the ticket reads it; null for any other connection.
   */
  readiness: string | null
  /** The router's connection status ("connected", "disconnected", ...); null while unknown. */
  connectionStatus: string | null
  lots: number | null
  orderType: LadderOrderType
  timeInForce: TimeInForce
  openClose: CanonicalOpenClose
}

/** The best prices of the book the ladder shows; null for a side without levels. */
export interface InsideMarket {
  bestBid: number | null
  bestAsk: number | null
}

/**
 * Why the ladder cannot place an order (an i18n key under "marketDepth.problems"; "unrouted": no
 * connection to send through, since the instrument's cannot be told or does not serve the
 * account yet; "readiness": the connection's settlement readiness, told by its own text;
 * "connection": the router's connection is not connected, told with its status), or none.
 */
export type LadderProblem =
  | 'instrument'
  | 'account'
  | 'router'
  | 'unrouted'
  | 'readiness'
  | 'connection'
  | 'lots'
  | 'lotsTooLarge'
  | 'futuresOnly'
  | 'strategyOrders'
  | 'outrightOnly'
  | 'unsupported'

export function isAlgorithmLadderType(orderType: LadderOrderType): boolean {
  return orderType === 'twap' || orderType === 'pov'
}

/** Whether the row offers the order type at a level (without a row, every type). */
export function ladderOffers(
  row: Readonly<OrderCapabilities> | null,
  orderType: LadderOrderType,
): boolean {
  if (!row) return true
  return isAlgorithmLadderType(orderType)
    ? row.algorithm_orders
    : row.order_types.includes(orderType)
}

/** The order type an action sends. */
export function ladderActionOrderType(
  form: Pick<LadderOrderForm, 'orderType'>,
  action: Pick<LadderAction, 'kind'>,
): LadderOrderType {
  return action.kind === 'level' ? form.orderType : 'limit'
}

/** The first thing that keeps the ladder from placing an order of `orderType`, or null. */
export function ladderProblem(
  form: LadderOrderForm,
  orderType: LadderOrderType,
  row: Readonly<OrderCapabilities> | null,
  asset: InstrumentAsset,
): LadderProblem | null {
  if (!form.instrumentKey?.trim()) return 'instrument'
  if (form.account.trim() === '') return 'account'
  if (form.routerMissing) return 'router'
  // Without a connection the back end would route the order by its account alone, through
  // whichever broker serves it, whatever book the ladder shows.
  if (form.connectionId === '') return 'unrouted'
  if (form.readiness !== null && form.readiness !== 'trading_ready') return 'readiness'
  const status = form.connectionStatus
  if (status !== null && status !== 'connected') return 'connection'
  const lots = orderLotsProblem(form.lots)
  if (lots !== null) return lots
  const restricted = instrumentRestriction(row, asset)
  if (restricted !== null) return restricted
  // Where strategy orders are offered, a strategy contract's still takes none from the ladder,
  // whose orders are outright ones.
  if (asset === 'strategy') return 'outrightOnly'
  const supported = isOrderInputSupported(row, {
    orderType,
    timeInForce: form.timeInForce,
    openClose: form.openClose,
    hedgeFlag: 'speculate',
    isFixedPrice: orderType !== 'market',
    // Only their presence counts here: an algorithm is governed by its own flag.
    twap: orderType === 'twap' ? DEFAULT_TWAP_PARAMS : null,
    pov: orderType === 'pov' ? defaultPovParams(new Date(0)) : null,
  })
  return ladderOffers(row, orderType) && supported ? null : 'unsupported'
}

/** The price an action is placed at: the level's, or the inside market's; null when it has none. */
export function ladderActionPrice(action: LadderAction, inside: InsideMarket): number | null {
  if (action.kind === 'level') return Number.isFinite(action.price) ? action.price : null
  const buying = action.side === 'buy'
  const taking = action.kind === 'take'
  // A buy takes the best ask and joins the best bid; a sell the other way round.
  return buying === taking ? inside.bestAsk : inside.bestBid
}

export interface LadderOrder {
  request: OutrightOrderRequest
  instrument: ContractSelection | undefined
}

/**
 * The new outright order of an action, or null when the ladder has no instrument, account or
 * positive whole quantity, or the action has no price. The route goes along only with the
 * ladder's connection; a market order carries price 0 and no fixed price.
 */
export function buildLadderOrder(
  form: LadderOrderForm,
  action: LadderAction,
  inside: InsideMarket,
  context: {
    userName: string | null | undefined
    now: number
    catalog: Pick<HalvoContractCatalog, 'contracts'> | null | undefined
  },
): LadderOrder | null {
  const key = form.instrumentKey?.trim() ?? ''
  const account = form.account.trim()
  const lots = form.lots
  if (key === '' || account === '') return null
  if (lots === null || orderLotsProblem(lots) !== null) return null
  const orderType = ladderActionOrderType(form, action)
  const market = orderType === 'market'
  const price = market ? 0 : ladderActionPrice(action, inside)
  if (price === null) return null
  const request: OutrightOrderRequest = {
    ...(form.connectionId === ''
      ? {}
      : { connection_id: form.connectionId, routing_account: account }),
    action: {
      action_type: 'add',
      payload: {
        trader_account: account,
        ...instrumentContractMembers(key),
        order_type: orderType,
        time_in_force: form.timeInForce,
        order_side: action.side,
        lots,
        price1: price,
        price2: null,
        open_close: form.openClose,
        hedge_flag: 'speculate',
        client_order_id: ladderClientOrderId(context.userName, context.now),
        is_fixed_price: !market,
        ...(orderType === 'twap' ? { twap: { ...DEFAULT_TWAP_PARAMS } } : {}),
        ...(orderType === 'pov' ? { pov: defaultPovParams(new Date(context.now)) } : {}),
      },
    },
  }
  return { request, instrument: instrumentKeyToSelection(key, context.catalog) }
}
