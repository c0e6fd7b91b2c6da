// A panel's wanted prices and depth, each through its window's one driver of that domain: the
// panel states the whole set of symbols it shows under its own source (kind "window", the window's
// label, its dockview key and panel id), the set changes as the panel's instrument does, and the
// panel's source is released when the panel goes. A driver is started by the first panel that
// wants its domain.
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
  DOM_SOURCE_COMMANDS,
  PRICE_SOURCE_COMMANDS,
  type SourceCommands,
  type WindowSubscriptions,
} from './frontend-subscription-service'

/** The page's driver of one domain, started once; a failed start is tried again by the next caller. */
function windowDriver(commands: SourceCommands): () => Promise<WindowSubscriptions> {
  let started: Promise<WindowSubscriptions> | undefined
  return () => {
    started ??= createFrontendSubscriptionService(commands).catch((failure: unknown) => {
      started = undefined
      throw failure
    })
    return started
  }
}

/** The page's price driver. */
export const windowPriceSubscriptions = windowDriver(PRICE_SOURCE_COMMANDS)
/** The page's depth driver. */
export const windowDepthSubscriptions = windowDriver(DOM_SOURCE_COMMANDS)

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
 * Wants `symbols` (the whole set; empty for none) under the panel's source of `driver`'s domain
 * while the panel stands: each change of either is stated again, and the source is released at
 * unmount. Outside a window of the program nothing is asked.
 */
function usePanelSubscriptions(
  driver: () => Promise<WindowSubscriptions>,
  domain: string,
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
      const subscriptions = await driver()
      if (gone) return
      if (shown !== null && (source === null || JSON.stringify(shown) !== JSON.stringify(source)))
        subscriptions.release(shown)
      shown = source
      if (source === null) return
      if (wanted.length === 0) subscriptions.release(source)
      else subscriptions.set(source, [...wanted])
    } catch (failure) {
      console.warn(`[MarketData] the panel’s ${domain} could not be asked for`, failure)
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
    if (last !== null) void driver().then((subscriptions) => subscriptions.release(last))
  })
}

/** The panel's wanted prices (see `usePanelSubscriptions`). */
export function usePanelPrices(
  place: Ref<{ dockviewKey: string; panelId: string } | null>,
  symbols: Ref<readonly string[]>,
): void {
  usePanelSubscriptions(windowPriceSubscriptions, 'prices', place, symbols)
}

/** The panel's wanted depth books, under the same source in the depth domain. */
export function usePanelDepth(
  place: Ref<{ dockviewKey: string; panelId: string } | null>,
  symbols: Ref<readonly string[]>,
): void {
  usePanelSubscriptions(windowDepthSubscriptions, 'depth', place, symbols)
}
