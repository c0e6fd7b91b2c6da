// The order enumerations as a trader reads them: the one place the order entry ticket, the depth
// ladder, the Orders grid (and the Positions grid's hedge flag) take the label of a side, an order
// type, a validity, an open/close or hedge flag or an order status, in the window's language, and
// the option lists of the order controls with the choices a connection does not take disabled.
// A value no table holds (a word of a newer broker) is shown as it came.

import type {
  CanonicalHedgeFlag,
  CanonicalOpenClose,
  CanonicalOrderSide,
  CanonicalOrderStatus,
  OrderCapabilities,
  OrderType,
  TimeInForce,
} from '@/shared/events.generated'
import en from '@/i18n/locales/en/order-values'
import zh from '@/i18n/locales/zh/order-values'
import {
  QUICK_TICKET_HEDGE_FLAGS,
  QUICK_TICKET_OPEN_CLOSE,
  QUICK_TICKET_ORDER_TYPES,
  QUICK_TICKET_TIME_IN_FORCE,
  quickTicketHedgeFlagChoices,
  quickTicketOffers,
  quickTicketOpenCloseChoices,
  quickTicketTimeInForceChoices,
  type QuickTicketOrderType,
} from './quick-ticket'

export type Translate = (key: string) => string

/** The enumerations that have labels, each with the type of its values. */
export interface OrderValueKinds {
  side: CanonicalOrderSide
  /** A side as the ladder's badge abbreviates it. */
  sideInitial: CanonicalOrderSide
  orderType: OrderType
  timeInForce: TimeInForce
  openClose: CanonicalOpenClose
  hedgeFlag: CanonicalHedgeFlag
  status: CanonicalOrderStatus
}
export type OrderValueKind = keyof OrderValueKinds

const TABLES = {
  side: 'sides',
  sideInitial: 'sideInitials',
  orderType: 'orderTypes',
  timeInForce: 'timesInForce',
  openClose: 'openClose',
  hedgeFlag: 'hedgeFlags',
  status: 'statuses',
} as const satisfies Record<OrderValueKind, keyof typeof en>

// Every language's tables, for reading a label back.
const LANGUAGES = [en, zh] as const

function known(kind: OrderValueKind, value: string): boolean {
  return Object.hasOwn(en[TABLES[kind]], value)
}

/** The label of a value in the language `t` speaks; nothing for none. */
export function orderValueLabel<K extends OrderValueKind>(
  t: Translate,
  kind: K,
  value: OrderValueKinds[K] | string | null | undefined,
): string {
  if (value === null || value === undefined || value === '') return ''
  return known(kind, value) ? t(`orderValues.${TABLES[kind]}.${value}`) : value
}

/** A hedge flag's label, "--" for none (as the Positions grid shows it). */
export function formatCanonicalHedgeFlag(
  flag: CanonicalHedgeFlag | null | undefined,
  t: Translate,
): string {
  return flag ? orderValueLabel(t, 'hedgeFlag', flag) : '--'
}

/**
 * The value a text names: the value itself or its label in any language, without regard to case
 * (a file exported in either language reads back); undefined for any other text.
 */
export function orderValueOfText<K extends OrderValueKind>(
  kind: K,
  text: string,
): OrderValueKinds[K] | undefined {
  const folded = text.trim().toLowerCase()
  if (folded === '') return undefined
  if (known(kind, folded)) return folded as OrderValueKinds[K]
  for (const language of LANGUAGES) {
    const labels: Record<string, string> = language[TABLES[kind]]
    const found = Object.keys(labels).find((value) => labels[value]!.toLowerCase() === folded)
    if (found !== undefined) return found as OrderValueKinds[K]
  }
  return undefined
}

/** One choice of an order control. */
export interface OrderControlOption<T extends string> {
  value: T
  label: string
  disabled: boolean
}

/** The option lists of the order controls. */
export interface OrderControlOptions {
  orderTypes: OrderControlOption<QuickTicketOrderType>[]
  timeInForce: OrderControlOption<TimeInForce>[]
  openClose: OrderControlOption<CanonicalOpenClose>[]
  hedgeFlags: OrderControlOption<CanonicalHedgeFlag>[]
}

function options<K extends OrderValueKind, V extends OrderValueKinds[K]>(
  t: Translate,
  kind: K,
  listed: readonly V[],
  taken: (value: V) => boolean,
): OrderControlOption<V>[] {
  return listed.map((value) => ({
    value,
    label: orderValueLabel(t, kind, value),
    disabled: !taken(value),
  }))
}

/**
 * Every order type (of `orderTypes`), validity, open/close flag and hedge flag the order controls
 * list, labelled, each disabled where the connection's row does not take it; with no row nothing
 * is disabled.
 */
export function buildOrderControlOptions(
  row: Readonly<OrderCapabilities> | null,
  t: Translate,
  orderTypes: readonly QuickTicketOrderType[] = QUICK_TICKET_ORDER_TYPES,
): OrderControlOptions {
  const terms = quickTicketTimeInForceChoices(row)
  const flags = quickTicketOpenCloseChoices(row)
  const hedges = quickTicketHedgeFlagChoices(row)
  return {
    orderTypes: options(t, 'orderType', orderTypes, (type) => quickTicketOffers(row, type)),
    timeInForce: options(t, 'timeInForce', QUICK_TICKET_TIME_IN_FORCE, (v) => terms.includes(v)),
    openClose: options(t, 'openClose', QUICK_TICKET_OPEN_CLOSE, (v) => flags.includes(v)),
    hedgeFlags: options(t, 'hedgeFlag', QUICK_TICKET_HEDGE_FLAGS, (v) => hedges.includes(v)),
  }
}
