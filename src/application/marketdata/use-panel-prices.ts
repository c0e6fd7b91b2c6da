// A panel's wanted prices, through its window's one price driver: the panel states the whole set
// of symbols it shows under its own source (kind "window", the window's label, its dockview key
// and panel id), the set changes as the panel's instrument does, and the panel's source is
// released when the panel goes. The driver is started by the first panel that wants a price.
import { onBeforeUnmount, watch, type Ref } from 'vue'
import type {
  ContractSelection,
  HalvoContractCatalog,
  MarketDataSourceIdDto,
} from '@/shared/events.generated'
import { instrumentKeyToSelection } from '@/application/orders/contract-selection'
import { isContractSymbol } from '@/application/instruments/contract-symbol'
import { currentWindowLabel } from '@/shell'
import {
  createFrontendSubscriptionService,
  PRICE_SOURCE_COMMANDS,
  type WindowSubscriptions,
} from './frontend-subscription-service'

let windowPrices: Promise<WindowSubscriptions> | undefined

/** The page's price driver, started once; a start that failed is tried again by the next caller. */
export function windowPriceSubscriptions(): Promise<WindowSubscriptions> {
  windowPrices ??= createFrontendSubscriptionService(PRICE_SOURCE_COMMANDS).catch(
    (failure: unknown) => {
      windowPrices = undefined
      throw failure
    },
  )
  return windowPrices
}

/**
 * The market-data symbol of an instrument key, as the back end routes it: a catalogue contract
 * (["halvo", id], or the id of a contract of the catalogue view) by its catalogue key, a native
 * key as it is, a contract symbol as it is; null for any other key (nothing can be priced).
 */
export function instrumentPriceSymbol(
  key: string | null | undefined,
  catalog: Pick<HalvoContractCatalog, 'contracts'> | null | undefined,
): string | null {
  const trimmed = key?.trim() ?? ''
  if (trimmed === '') return null
  const selection: ContractSelection | undefined = instrumentKeyToSelection(trimmed, catalog)
  if (selection?.kind === 'halvo') return JSON.stringify(['halvo', selection.halvo_contract_id])
  if (selection?.kind === 'native') return trimmed
  return isContractSymbol(trimmed) ? trimmed : null
}

/** The panel's source in its window. */
export function panelPriceSource(place: {
  windowLabel: string
  dockviewKey: string
  panelId: string
}): MarketDataSourceIdDto {
  return {
    kind: 'window',
    source: place.windowLabel,
    primaryId: place.dockviewKey,
    subId: place.panelId,
  }
}

/**
 * Wants `symbols` (the whole set; empty for none) under the panel's source while the panel stands:
 * each change of either is stated again, and the source is released at unmount. Outside a window
 * of the program nothing is asked.
 */
export function usePanelPrices(
  place: Ref<{ dockviewKey: string; panelId: string } | null>,
  symbols: Ref<readonly string[]>,
): void {
  let shown: MarketDataSourceIdDto | null = null
  let gone = false

  async function state(
    source: MarketDataSourceIdDto | null,
    wanted: readonly string[],
  ): Promise<void> {
    if (source === null && shown === null) return
    try {
      const driver = await windowPriceSubscriptions()
      if (gone) return
      if (shown !== null && (source === null || JSON.stringify(shown) !== JSON.stringify(source)))
        driver.release(shown)
      shown = source
      if (source === null) return
      if (wanted.length === 0) driver.release(source)
      else driver.set(source, [...wanted])
    } catch (failure) {
      console.warn('[MarketData] the panel’s prices could not be asked for', failure)
    }
  }

  watch(
    [place, symbols],
    ([where, wanted]) => {
      const windowLabel = currentWindowLabel()
      const source =
        where === null || windowLabel === undefined
          ? null
          : panelPriceSource({ windowLabel, ...where })
      void state(source, wanted)
    },
    { immediate: true },
  )
  onBeforeUnmount(() => {
    const last = shown
    gone = true
    shown = null
    if (last !== null) void windowPriceSubscriptions().then((driver) => driver.release(last))
  })
}
