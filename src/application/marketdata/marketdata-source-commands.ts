// The price and depth commands as the page invokes them. The source commands never raise a
// notification: their failures go back to the window's driver, which retries them. Of the
// snapshots only the depth book's failure is shown; the others are silent, and a depth snapshot
// for a blank contract id answers null without asking the back end.

import { invokeCommand } from '@/api'
import type {
  MarketDataChartBarDto,
  MarketDataChartBarIntervalDto,
  MarketDataChartHistoryPointDto,
  MarketDataDomPrice,
  MarketDataSourceIdDto,
  MarketDataSourceReconcileDto,
  MarketDataSourceReleaseDto,
} from '@/shared/events.generated'

const silent = { silent: true }

/** A fresh generation of the price source, as decimal text. */
export function mdAcquireSource(dto: MarketDataSourceIdDto): Promise<string> {
  return invokeCommand<'md_acquire_source', string>('md_acquire_source', { dto }, silent)
}

/** The price source's whole wanted set; "success", also for a stale generation or revision. */
export function mdReconcileSource(dto: MarketDataSourceReconcileDto): Promise<string> {
  return invokeCommand<'md_reconcile_source', string>('md_reconcile_source', { dto }, silent)
}

export function mdReleaseSource(dto: MarketDataSourceReleaseDto): Promise<string> {
  return invokeCommand<'md_release_source', string>('md_release_source', { dto }, silent)
}

export function mdDomAcquireSource(dto: MarketDataSourceIdDto): Promise<string> {
  return invokeCommand<'md_dom_acquire_source', string>('md_dom_acquire_source', { dto }, silent)
}

export function mdDomReconcileSource(dto: MarketDataSourceReconcileDto): Promise<string> {
  return invokeCommand<'md_dom_reconcile_source', string>(
    'md_dom_reconcile_source',
    { dto },
    silent,
  )
}

export function mdDomReleaseSource(dto: MarketDataSourceReleaseDto): Promise<string> {
  return invokeCommand<'md_dom_release_source', string>('md_dom_release_source', { dto }, silent)
}

/** Contract id to price decimals, for the contracts whose decimals are known. */
export function mdPriceDecimalsSnapshot(): Promise<Record<string, number>> {
  return invokeCommand<'md_price_decimals_snapshot', Record<string, number>>(
    'md_price_decimals_snapshot',
    {},
    silent,
  )
}

/** The contract's price history, oldest first; asking starts charting the contract. */
export function mdChartHistorySnapshot(
  contractId: string,
): Promise<MarketDataChartHistoryPointDto[]> {
  return invokeCommand<'md_chart_history_snapshot', MarketDataChartHistoryPointDto[]>(
    'md_chart_history_snapshot',
    { contractId },
    silent,
  )
}

/** The contract's bars of one interval, oldest first; empty for a contract never charted. */
export function mdChartBarSnapshot(
  contractId: string,
  interval: MarketDataChartBarIntervalDto,
): Promise<MarketDataChartBarDto[]> {
  return invokeCommand<'md_chart_bar_snapshot', MarketDataChartBarDto[]>(
    'md_chart_bar_snapshot',
    { contractId, interval },
    silent,
  )
}

/** The contract's depth book (the id used as given), or null when it has none. */
export function mdDomSnapshot(contractId: string): Promise<MarketDataDomPrice | null> {
  return invokeCommand<'md_dom_snapshot', MarketDataDomPrice | null>('md_dom_snapshot', {
    contractId,
  })
}

/** The price snapshots a panel opens with. */
export const MarketDataPriceService = {
  priceDecimalsSnapshot: mdPriceDecimalsSnapshot,
  chartHistorySnapshot: mdChartHistorySnapshot,
  chartBarSnapshot: mdChartBarSnapshot,
}

export const MarketDataDomPriceService = {
  /** Null at once for a blank contract id; otherwise the book of the id as given. */
  snapshot(contractId: string): Promise<MarketDataDomPrice | null> {
    if (contractId.trim() === '') return Promise.resolve(null)
    return mdDomSnapshot(contractId)
  },
}
