// The positions panel's row: what one position of the window's store shows, keyed by the row
// identity the store uses.
import type { CanonicalHedgeFlag, TraderAccountPosition } from '@/shared/events.generated'
import { positionIdentityKey } from '@/state/positions/trade-record-identity'

export interface PositionRow {
  id: string
  connectionId: string | null
  traderAccount: string
  exchange: string
  product: string
  contractDate: string
  positionType: CanonicalHedgeFlag | null
  buys: number
  sells: number
  net: number
  buyAvg: number | null
  sellAvg: number | null
  lastPrice: number | null
  unpl: number | null
  closedPl: number | null
  commission: number | null
  usedMargin: number | null
  positionProfit: number | null
  settleUnpl: number | null
  deferFee: number | null
  buyUnplRatio: number | null
  sellUnplRatio: number | null
  tickDecimals?: number
}

/** The tick decimals of a contract id ("<exchange>\<product>\<date>"), when the products know it. */
export type TickDecimalsLookup = (contractId: string) => number | undefined

function finiteOrNull(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === '') return null
  const value = Number(text)
  return Number.isFinite(value) ? value : null
}

export function positionContractId(position: {
  exchange_name: string
  contract_name: string
  contract_date: string
}): string {
  return `${position.exchange_name}\\${position.contract_name}\\${position.contract_date}`
}

export function toPositionRow(
  position: TraderAccountPosition,
  tickDecimals: TickDecimalsLookup = () => undefined,
): PositionRow {
  const decimals = tickDecimals(positionContractId(position))
  return {
    id: positionIdentityKey(position),
    connectionId: position.connection_id ?? null,
    traderAccount: position.trader_account,
    exchange: position.exchange_name,
    product: position.contract_name,
    contractDate: position.contract_date,
    positionType: position.hedge_flag ?? null,
    buys: position.buys,
    sells: position.sells,
    net: (position.buys ?? 0) - (position.sells ?? 0),
    buyAvg: position.buy_avg_price,
    sellAvg: position.sell_avg_price,
    lastPrice: finiteOrNull(position.last_price),
    unpl: position.un_pl,
    closedPl: position.closed_pl,
    commission: position.commission,
    usedMargin: position.used_margin,
    positionProfit: position.position_profit,
    settleUnpl: position.settle_unpl,
    deferFee: position.defer_fee,
    buyUnplRatio: position.buy_unpl_ratio,
    sellUnplRatio: position.sell_unpl_ratio,
    ...(decimals === undefined ? {} : { tickDecimals: decimals }),
  }
}

/** A two-decimal cell: a value that is a finite number with two decimals, else empty. */
export function formatTwoDecimals(value: unknown): string {
  const number = typeof value === 'number' ? value : Number(value)
  return value !== null && value !== undefined && value !== '' && Number.isFinite(number)
    ? number.toFixed(2)
    : ''
}

/**
 * A tick-format cell: empty when absent; the plain text without tick decimals or for a value
 * that is no finite number; else exactly that many decimals.
 */
export function formatTickCell(value: unknown, tickDecimals: number | undefined): string {
  if (value === null || value === undefined) return ''
  if (tickDecimals === undefined || typeof value !== 'number' || !Number.isFinite(value))
    return String(value)
  return value.toFixed(Math.max(0, Math.min(20, tickDecimals)))
}
