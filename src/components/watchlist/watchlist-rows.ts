// The watchlist's rows: the instruments the trader keeps, in the order they were added, as the
// panel stores them, and what a row shows of its instrument's latest price. A row is known by its
// symbol ("exchange\product\date", a strategy contract by its source key "STRATEGY\name\date"),
// which is also the key its prices, its monitors and the linked group use.
import type { EnumMappings, MarketDataPrice } from '@/shared/events.generated'
import { isContractSymbol } from '@/application/instruments/contract-symbol'
import { STRATEGY_EXCHANGE } from '@/application/instruments/instrument-labels'

/** One row as the panel's stored data keeps it. */
export interface StoredWatchlistRow {
  symbol: string
}

const STRATEGY_PREFIX = `${STRATEGY_EXCHANGE}\\`

/** Whether the symbol names a strategy contract (its prefix in any letter case). */
export function isStrategySymbol(symbol: string): boolean {
  return symbol.toUpperCase().startsWith(STRATEGY_PREFIX)
}

// Two rows name the same instrument when their symbols are equal; strategy source keys compare
// without letter case, as the strategy contracts' own lookups do.
function identityOf(symbol: string): string {
  return isStrategySymbol(symbol) ? symbol.toUpperCase() : symbol
}

/**
 * The symbols of stored rows, in order: entries that are not a row with a contract symbol are
 * dropped, symbols are trimmed, and a later row naming the same instrument as an earlier one is
 * dropped. A file written by hand or by another build never fails the panel.
 */
export function readStoredWatchlist(rows: unknown): string[] {
  if (!Array.isArray(rows)) return []
  let symbols: readonly string[] = []
  for (const row of rows) {
    const symbol = (row as Partial<StoredWatchlistRow> | null)?.symbol
    if (typeof symbol === 'string') symbols = addWatchlistSymbol(symbols, symbol)
  }
  return [...symbols]
}

export function storedWatchlist(symbols: readonly string[]): StoredWatchlistRow[] {
  return symbols.map((symbol) => ({ symbol }))
}

/** The row symbol that names the same instrument as `symbol` (trimmed), if the list has one. */
export function heldWatchlistSymbol(
  symbols: readonly string[],
  symbol: string,
): string | undefined {
  const identity = identityOf(symbol.trim())
  return symbols.find((held) => identityOf(held) === identity)
}

/**
 * The list with `symbol` (trimmed) appended; the same list when it is no contract symbol or the
 * list already holds its instrument.
 */
export function addWatchlistSymbol(symbols: readonly string[], symbol: string): readonly string[] {
  const trimmed = symbol.trim()
  if (!isContractSymbol(trimmed) || heldWatchlistSymbol(symbols, trimmed) !== undefined)
    return symbols
  return [...symbols, trimmed]
}

/** The list without the rows of `removed` (exact symbols, as the rows hold them). */
export function removeWatchlistSymbols(
  symbols: readonly string[],
  removed: Iterable<string>,
): readonly string[] {
  const gone = new Set(removed)
  return gone.size === 0 ? symbols : symbols.filter((symbol) => !gone.has(symbol))
}

/**
 * The strategy rows pointed at the newest key of their contract (`resolve`, the strategy cache's
 * resolution of renames); a row whose new key another row already holds goes, so the instrument
 * is listed once, where it was first. The same list when nothing moved.
 */
export function repointWatchlistSymbols(
  symbols: readonly string[],
  resolve: (key: string) => string,
): readonly string[] {
  let moved = false
  let next: readonly string[] = []
  for (const symbol of symbols) {
    const latest = isStrategySymbol(symbol) ? resolve(symbol) : symbol
    if (latest !== symbol) moved = true
    next = addWatchlistSymbol(next, latest)
  }
  return moved ? next : symbols
}

/**
 * The instruments the market depth action opens, one window each: the selected rows' symbols,
 * else the last one selected or added while the list still holds it, else none (one window
 * without an instrument).
 */
export function marketDepthInstruments(
  selected: readonly string[],
  lastTouched: string | null,
  symbols: readonly string[],
): string[] {
  if (selected.length > 0) return [...selected]
  return lastTouched !== null && symbols.includes(lastTouched) ? [lastTouched] : []
}

/** What a row shows: its instrument and the latest price of it, numbers as they came. */
export interface WatchlistRow {
  id: string
  symbol: string
  bidSize: number | null
  bid: number | null
  ask: number | null
  askSize: number | null
  last: number | null
  lastSize: number | null
  change: number | null
  volume: number | null
  status: string
  /** The decimals its prices are shown with, when known. */
  tickDecimals?: number
}

function finite(value: number | null | undefined): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

/**
 * The label of the price's instrument status: the broker's label for the code (looked up by its
 * decimal text), else the code itself; empty without a code.
 */
export function instrumentStatusLabel(
  tick: Pick<MarketDataPrice, 'instrument_status_value'> | undefined,
  mappings: Pick<EnumMappings, 'instrument_status'> | null | undefined,
): string {
  const code = tick?.instrument_status_value
  if (typeof code !== 'number' || !Number.isFinite(code)) return ''
  const text = String(code)
  return mappings?.instrument_status?.[text] ?? text
}

/**
 * A row of `symbol` from its latest tick (none yet: empty cells). A side without a price shows no
 * size either; a last price or volume the broker did not give shows empty, not as zero.
 */
export function watchlistRowOf(
  symbol: string,
  tick: MarketDataPrice | undefined,
  tickDecimals: number | null | undefined,
  status: string,
): WatchlistRow {
  const bid = finite(tick?.bid_price)
  const ask = finite(tick?.offer_price)
  const traded = tick !== undefined && tick.last_price_available !== false
  return {
    id: symbol,
    symbol,
    bidSize: bid === null ? null : finite(tick?.bid_volume),
    bid,
    ask,
    askSize: ask === null ? null : finite(tick?.offer_volume),
    last: traded ? finite(tick.last_price) : null,
    lastSize: traded ? finite(tick.last_vol) : null,
    change: traded ? finite(tick.change) : null,
    volume: tick !== undefined && tick.volume_available !== false ? finite(tick.volume) : null,
    status,
    ...(tickDecimals === null || tickDecimals === undefined ? {} : { tickDecimals }),
  }
}
