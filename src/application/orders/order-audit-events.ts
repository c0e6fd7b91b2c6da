// The order audit entries the page builds: one for every outright or strategy order request it
// sends, one for the outcome of that request, and one for every row an order import rejects.
// The back end numbers each entry as it takes it in ("append_order_audit_event"); here they only
// get their members and an audit id that no other entry of this page has.

import type {
  ApiError,
  Order,
  OrderAuditEventInput,
  OutrightOrderRequest,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import { isApiError, isUnknownOutcome } from '@/error'

/**
 * What the place of the user interface that started a request knows about it; each member the
 * request itself does not give is taken from here, and what neither gives is null.
 */
export interface OrderAuditRequestContext {
  connectionId?: string | null
  actorUserId?: string | null
  actorUsername?: string | null
  router?: string | null
  entryPoint?: string | null
  requestChannel?: string | null
  windowLabel?: string | null
  panelId?: string | null
  dockviewKey?: string | null
  mode?: string | null
  account?: string | null
  orderId?: string | null
  clientOrderId?: string | null
  originalOrderId?: string | null
  relatedOrderId?: string | null
  symbol?: string | null
  side?: string | null
  orderType?: string | null
  qty?: number | null
  price?: number | null
}

/** Why an order import refused a row; the entry's `errorKey` is "OI0001." and the reason. */
export const ORDER_IMPORT_REJECTION_REASONS = [
  'invalidRows',
  'noRemainingQuantity',
  'unavailableInstrument',
  'unavailableAccount',
  'unavailableStrategy',
  'strategyImportVkmOnly',
  'missingParentConfig',
] as const
export type OrderImportRejectionReason = (typeof ORDER_IMPORT_REJECTION_REASONS)[number]

/** A rejected import row: where it was rejected, its number, its contract and the reason. */
export interface OrderImportRejectionAuditContext extends OrderAuditRequestContext {
  rowNumber: number
  contract?: string | null
  reason: OrderImportRejectionReason
}

/** How a request ended, for its outcome entry: sent, or the failure the command gave. */
export type OrderAuditOutcome = 'sent' | { failure: unknown }

// The largest integer a page's numbers hold exactly: the counter wraps before it.
const COUNTER_MODULUS = Number.MAX_SAFE_INTEGER

/** The last part of every audit id: n = (n + 1) mod (2^53 - 1), the first one 1. */
export class OrderAuditCounter {
  private value: number

  constructor(start = 0) {
    this.value = start
  }

  next(): number {
    this.value = (this.value + 1) % COUNTER_MODULUS
    return this.value
  }
}

// One counter for the page: ids of entries built anywhere in it never repeat.
const pageCounter = new OrderAuditCounter()

function auditId(parts: (string | number)[]): string {
  return [...parts, pageCounter.next()].join(':')
}

function nonEmpty(text: string | null | undefined): string | null {
  return text ? text : null
}

function trimmedOrNull(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim()
  return trimmed === '' ? null : trimmed
}

// The members every request entry takes from its context unchanged.
function contextMembers(context: OrderAuditRequestContext) {
  return {
    actorUserId: context.actorUserId ?? null,
    actorUsername: context.actorUsername ?? null,
    windowLabel: context.windowLabel ?? null,
    panelId: context.panelId ?? null,
    dockviewKey: context.dockviewKey ?? null,
    mode: context.mode ?? null,
    router: context.router ?? null,
    originalOrderId: context.originalOrderId ?? null,
    relatedOrderId: context.relatedOrderId ?? null,
  }
}

interface RequestMembers {
  scope: 'outright' | 'strategy'
  actionType: string
  action: string
  connectionId: string | null | undefined
  account: string | null | undefined
  orderId: string | null | undefined
  clientOrderId: string | null | undefined
  symbol: string | null | undefined
  side: string | null | undefined
  orderType: string | null | undefined
  qty: number | null | undefined
  price: number | null | undefined
  correlationId: string | null
}

function requestEntry(
  members: RequestMembers,
  context: OrderAuditRequestContext,
  timestampMs: number,
): OrderAuditEventInput {
  const correlationId = members.correlationId
  return {
    auditId: auditId([
      members.scope,
      members.actionType,
      correlationId ?? 'no-correlation',
      timestampMs,
    ]),
    connectionId: members.connectionId ?? context.connectionId ?? null,
    timestampMs,
    action: members.action,
    status: 'pending',
    source: 'frontend',
    eventCategory: 'order',
    ...contextMembers(context),
    entryPoint: context.entryPoint ?? 'unknown',
    requestChannel: context.requestChannel ?? 'frontend_command',
    account: members.account ?? context.account ?? null,
    orderId: members.orderId ?? context.orderId ?? null,
    clientOrderId: members.clientOrderId ?? context.clientOrderId ?? null,
    symbol: members.symbol ?? context.symbol ?? null,
    side: members.side ?? context.side ?? null,
    orderType: members.orderType ?? context.orderType ?? null,
    qty: members.qty ?? context.qty ?? null,
    price: members.price ?? context.price ?? null,
    errorCode: null,
    errorKey: null,
    message: null,
    correlationId,
  }
}

/** The first entry of an outright order request ("pending"); "add" is recorded as "submit". */
export function buildOutrightOrderRequestAuditEvent(
  request: OutrightOrderRequest,
  context: OrderAuditRequestContext = {},
  now: number = Date.now(),
): OrderAuditEventInput {
  const action = request.action
  const members: RequestMembers = {
    scope: 'outright',
    actionType: action.action_type,
    action: action.action_type === 'add' ? 'submit' : action.action_type,
    connectionId: request.connection_id,
    account: null,
    orderId: null,
    clientOrderId: action.payload.client_order_id,
    symbol: null,
    side: null,
    orderType: null,
    qty: null,
    price: null,
    correlationId: nonEmpty(action.payload.client_order_id),
  }
  switch (action.action_type) {
    case 'add': {
      const order = action.payload
      members.account = order.trader_account
      members.symbol = `${order.exchange_name}\\${order.contract_name}\\${order.contract_date}`
      members.side = order.order_side
      members.orderType = order.order_type
      members.qty = order.lots
      members.price = order.price1
      break
    }
    case 'cancel':
      members.orderType = action.payload.order_type
      break
    case 'amend':
      members.account = action.payload.trader_account
      members.qty = action.payload.lots
      members.price = action.payload.price1
      break
  }
  return requestEntry(members, context, now)
}

/**
 * The first entry of a strategy order request ("pending"). A control is recorded by its verb
 * ("cancel", "pause", "resume"), or as "control" when the verb is blank.
 */
export function buildStrategyOrderRequestAuditEvent(
  request: StrategyOrderRequest,
  context: OrderAuditRequestContext = {},
  now: number = Date.now(),
): OrderAuditEventInput {
  const action = request.action
  const members: RequestMembers = {
    scope: 'strategy',
    actionType: action.action_type,
    action: action.action_type,
    connectionId: request.connection_id,
    account: null,
    orderId: null,
    clientOrderId: null,
    symbol: null,
    side: null,
    orderType: null,
    qty: null,
    price: null,
    correlationId: null,
  }
  switch (action.action_type) {
    case 'add': {
      const order = action.payload
      members.action = 'submit'
      // Joined without a blank: the trail's own text, not the alerts' list of accounts.
      members.account = order.trader_accounts.join(',')
      members.clientOrderId = order.client_order_id
      members.symbol = `STRATEGY\\${order.contract_name}\\${order.contract_date}`
      members.side = order.order_side
      members.orderType = order.order_type
      members.qty = order.lots
      members.price = order.price1
      members.correlationId = nonEmpty(order.client_order_id)
      break
    }
    case 'control':
      members.action = String(action.payload.action ?? '').trim() || 'control'
      members.orderId = action.payload.order_id
      members.correlationId = nonEmpty(action.payload.order_id)
      break
    case 'amend':
      members.orderId = action.payload.order_id
      members.qty = action.payload.lots
      members.price = action.payload.price1
      members.correlationId = nonEmpty(action.payload.order_id)
      break
  }
  return requestEntry(members, context, now)
}

// The most of a file's value (a contract, an account) that a rejected row's entry keeps. The
// trail holds an entry as one line of at most 64 KiB, and a file may hold a value of any length:
// a longer one is cut, marked with an ellipsis, rather than cost the row its entry.
export const IMPORT_AUDIT_VALUE_MAX_CHARS = 256

function cutImportValue(text: string | null): string | null {
  if (text === null || text.length <= IMPORT_AUDIT_VALUE_MAX_CHARS) return text
  let end = IMPORT_AUDIT_VALUE_MAX_CHARS
  // Never half of a character that takes two UTF-16 units.
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end -= 1
  return `${text.slice(0, end)}…`
}

/** The entry of a row an order import rejected; its contract and account cut to a bound. */
export function buildOrderImportRejectionAuditEvent(
  context: OrderImportRejectionAuditContext,
  now: number = Date.now(),
): OrderAuditEventInput {
  const contract = cutImportValue(trimmedOrNull(context.contract))
  const correlationId = `import-rejected:${contract ?? `row-${context.rowNumber}`}`
  return {
    auditId: auditId(['import', 'rejected', correlationId, now]),
    connectionId: context.connectionId ?? null,
    timestampMs: now,
    action: 'submit',
    status: 'rejected',
    source: 'frontend',
    eventCategory: 'order',
    ...contextMembers(context),
    entryPoint: context.entryPoint ?? 'orders_import',
    requestChannel: context.requestChannel ?? 'frontend_import_validation',
    account: cutImportValue(context.account ?? null),
    orderId: null,
    clientOrderId: context.clientOrderId ?? null,
    originalOrderId: null,
    relatedOrderId: null,
    symbol: contract,
    side: context.side ?? null,
    orderType: context.orderType ?? null,
    qty: context.qty ?? null,
    price: context.price ?? null,
    errorCode: 'OI0001',
    errorKey: `OI0001.${context.reason}`,
    message: null,
    correlationId,
  }
}

function failureMessage(failure: unknown): string | null {
  if (failure === undefined || failure === null) return null
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string')
    return (failure as { message: string }).message
  return String(failure)
}

/**
 * The outcome entry of a request, a copy of its first entry: "sent", or "failed" ("unresolved"
 * when the back end did not learn whether the operation took effect), with the failure.
 */
export function withAuditStatus(
  first: OrderAuditEventInput,
  outcome: OrderAuditOutcome,
  now: number = Date.now(),
): OrderAuditEventInput {
  if (outcome === 'sent') {
    return {
      ...first,
      auditId: `${first.auditId}:sent`,
      timestampMs: now,
      status: 'sent',
      error: null,
      message: null,
    }
  }
  const apiError: ApiError | null = isApiError(outcome.failure) ? outcome.failure : null
  const status = apiError && isUnknownOutcome(apiError) ? 'unresolved' : 'failed'
  return {
    ...first,
    auditId: `${first.auditId}:${status}`,
    timestampMs: now,
    status,
    error: apiError,
    ...(apiError ? { errorCode: apiError.errorCode, errorKey: apiError.errorKey ?? null } : {}),
    message: apiError ? null : failureMessage(outcome.failure),
  }
}

/** The members an action on an order's row takes from the order the row shows. */
export function orderRowAuditMembers(order: Order): OrderAuditRequestContext {
  const price1 = order.price1 === null || order.price1 === undefined ? NaN : Number(order.price1)
  const router = trimmedOrNull(order.api_id)
  return {
    connectionId: order.connection_id ?? null,
    account: order.trader_account ?? null,
    orderId: order.order_id ?? null,
    clientOrderId: order.client_order_id ?? null,
    originalOrderId: order.original_order_id ?? null,
    relatedOrderId: order.related_order_id ?? null,
    symbol: nonEmpty(order.contract_id),
    side: order.side ?? null,
    orderType: order.order_type ?? null,
    qty: order.qty ?? order.lots ?? null,
    price: Number.isFinite(price1) ? price1 : (order.price ?? null),
    // An adapter's own routing names ("_internal") are not the user's router.
    router: router === null || router.startsWith('_') ? null : router,
  }
}

/** The panel a request came from, in its window's docking layout. */
export interface AuditPanelPlace {
  windowLabel?: string | null
  panelId?: string | null
  dockviewKey?: string | null
}

function panelMembers(panel: AuditPanelPlace | undefined): OrderAuditRequestContext {
  return {
    windowLabel: panel?.windowLabel ?? null,
    panelId: panel?.panelId ?? null,
    dockviewKey: panel?.dockviewKey ?? null,
  }
}

/** The order entry panel: its user, its effective connection as the router, its place. */
export function orderEntryAuditContext(place: {
  actorUsername?: string | null
  connection?: string | null
  panel?: AuditPanelPlace
}): OrderAuditRequestContext {
  return {
    entryPoint: 'order_entry',
    requestChannel: 'frontend_command',
    actorUsername: place.actorUsername ?? null,
    router: nonEmpty(place.connection),
    ...panelMembers(place.panel),
  }
}

/** The price ladder; an action on one of its own orders adds that order's members. */
export function marketDepthAuditContext(place: {
  actorUsername?: string | null
  panel?: AuditPanelPlace
  order?: Order
}): OrderAuditRequestContext {
  return {
    ...(place.order ? orderRowAuditMembers(place.order) : {}),
    entryPoint: 'market_depth',
    requestChannel: 'frontend_command',
    actorUsername: place.actorUsername ?? null,
    ...panelMembers(place.panel),
  }
}

/**
 * The orders grid: a cell's action takes its row's order; the bulk cancel and bulk strategy
 * control also name the grid's panel.
 */
export function ordersGridAuditContext(place: {
  actorUsername?: string | null
  order?: Order
  panel?: AuditPanelPlace
}): OrderAuditRequestContext {
  return {
    ...(place.order ? orderRowAuditMembers(place.order) : {}),
    entryPoint: 'orders_grid',
    requestChannel: 'frontend_command',
    actorUsername: place.actorUsername ?? null,
    ...(place.panel ? panelMembers(place.panel) : {}),
  }
}

/** What the order import knows of one of its rows. */
export interface OrderImportRowPlace {
  actorUsername?: string | null
  panel?: AuditPanelPlace
  mode?: string | null
  account?: string | null
  symbol?: string | null
  side?: string | null
  orderType?: string | null
  qty?: number | null
  price?: number | null
}

/** The order import, for an order it sends: the row's members and its client order id. */
export function ordersImportAuditContext(
  row: OrderImportRowPlace & { clientOrderId?: string | null },
): OrderAuditRequestContext {
  return {
    ...importRowMembers(row),
    requestChannel: 'frontend_command',
    clientOrderId: row.clientOrderId ?? null,
  }
}

/** The order import, for a row it rejected. */
export function ordersImportRejectionContext(
  row: OrderImportRowPlace & {
    rowNumber: number
    contract?: string | null
    reason: OrderImportRejectionReason
  },
): OrderImportRejectionAuditContext {
  return {
    ...importRowMembers(row),
    requestChannel: 'frontend_import_validation',
    rowNumber: row.rowNumber,
    contract: row.contract ?? null,
    reason: row.reason,
  }
}

function importRowMembers(row: OrderImportRowPlace): OrderAuditRequestContext {
  return {
    entryPoint: 'orders_import',
    actorUsername: row.actorUsername ?? null,
    ...panelMembers(row.panel),
    mode: row.mode ?? null,
    account: row.account ?? null,
    symbol: row.symbol ?? null,
    side: row.side ?? null,
    orderType: row.orderType ?? null,
    qty: row.qty ?? null,
    price: row.price ?? null,
  }
}
