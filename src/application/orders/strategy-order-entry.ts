// Pure helpers that turn the strategy ticket and an existing strategy order into strategy order
// requests: the per-leg lists, the maximum volumes read from the contract's text, the scheduled
// time, and the control and amend requests.

import type { StrategyControlAction, StrategyOrderRequest } from '@/shared/events.generated'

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
