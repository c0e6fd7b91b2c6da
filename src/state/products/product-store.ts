// The product catalogues of the user's broker connections: whether each connection's catalogue is
// loading, ready or failed, the connection the product views currently read from, the catalogue
// they read (its products and the back end's enum tables) and the price decimals of a contract's
// product; loading one connection's catalogue on request; and the back end's contract search the
// instrument pickers ask.

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { invokeCommand } from '@/api'
import { createShellChannel, listen } from '@/shell'
import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  type Contract,
  type ContractsByProduct,
  type ContractSearchItemDto,
  type ContractSearchRequest,
  type EnumMappings,
  type MetadataSnapshot,
  type ProductMetadataRequest,
} from '@/shared/events.generated'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import type { AdapterProductPhase } from './product-phase'

/**
 * The decimals a price of this tick size is shown with: those of its shortest decimal form
 * (0.25 → 2, 0.005 → 3, 5 → 0, 1e-7 → 7); null for a tick size that is not a positive finite
 * number.
 */
export function tickDecimalsOf(tickSize: number | null): number | null {
  if (tickSize === null || !Number.isFinite(tickSize) || tickSize <= 0) return null
  // Twelve significant digits drop the float's binary noise (0.1 + 0.2 stays "0.3").
  const text = String(Number(tickSize.toPrecision(12)))
  const exponent = /e-(\d+)$/.exec(text)
  const mantissa = exponent === null ? text : text.slice(0, exponent.index)
  const point = mantissa.indexOf('.')
  const fraction = point < 0 ? 0 : mantissa.length - point - 1
  return fraction + (exponent === null ? 0 : Number(exponent[1]))
}

/** A product's key: exchange and product name, each trimmed, joined by one backslash. */
function productKeyOf(exchange: string, product: string): string {
  return `${exchange.trim()}\\${product.trim()}`
}

/** The connection the product views read their catalogue from. */
export interface ProductSource {
  connection_id: string
  adapter_type: string
}

export const useProductStore = defineStore('products', () => {
  /** Load phase per connection id, while or after this page asked for that connection. */
  const connectionLoadPhases = ref<Record<string, AdapterProductPhase>>({})
  /** Connections whose catalogue finished loading in this page. */
  const loadedConnectionIds = ref<string[]>([])
  const currentSource = ref<ProductSource | null>(null)
  const loadPhase = ref<AdapterProductPhase>('not_loaded')

  /**
   * Loads one connection's catalogue (forced: the back end asks the broker again); once loaded,
   * the own catalogue is read again, which lists the native products of the providers' catalogues,
   * and a shown catalogue is read again, since the back end may have made the one just loaded the
   * shared source.
   */
  async function loadConnectionProducts(
    connectionId: string,
    options: { force?: boolean } = {},
  ): Promise<void> {
    connectionLoadPhases.value = { ...connectionLoadPhases.value, [connectionId]: 'loading' }
    try {
      const request: ProductMetadataRequest = {
        connection_id: connectionId,
        cached_only: false,
        force: options.force === true,
      }
      await invokeCommand('get_metadata_snapshot', { request })
      connectionLoadPhases.value = { ...connectionLoadPhases.value, [connectionId]: 'ready' }
      if (!loadedConnectionIds.value.includes(connectionId))
        loadedConnectionIds.value = [...loadedConnectionIds.value, connectionId]
      useCatalogStore().noteProductsLoaded()
      if (loadPhase.value !== 'not_loaded') void loadProducts().catch(() => undefined)
    } catch (failure) {
      connectionLoadPhases.value = { ...connectionLoadPhases.value, [connectionId]: 'failed' }
      throw failure
    }
  }

  /** The catalogue the product views read, once a load answered. */
  const metadataSnapshot = ref<MetadataSnapshot | null>(null)
  /** The back end's code → label tables of that catalogue (VKM catalogues only). */
  const enumMappings = computed<EnumMappings | null>(
    () => metadataSnapshot.value?.enum_mappings ?? null,
  )
  /** The last load's failure, cleared by the next load that answers. */
  const error = ref<unknown>(null)
  const hasProducts = computed(() => (metadataSnapshot.value?.products.length ?? 0) > 0)
  const loading = computed(() => loadPhase.value === 'loading')
  const productsByKey = computed(() => {
    const byKey = new Map<string, number>()
    for (const product of metadataSnapshot.value?.products ?? []) {
      const decimals = tickDecimalsOf(product.tick_size)
      if (decimals !== null)
        byKey.set(productKeyOf(product.exchange_name, product.product_name), decimals)
    }
    return byKey
  })
  const tickSizesByKey = computed(() => {
    const byKey = new Map<string, number>()
    for (const product of metadataSnapshot.value?.products ?? []) {
      if (tickDecimalsOf(product.tick_size) !== null)
        byKey.set(productKeyOf(product.exchange_name, product.product_name), product.tick_size!)
    }
    return byKey
  })

  let running: Promise<void> | null = null

  async function loadOnce(force: boolean): Promise<void> {
    loadPhase.value = 'loading'
    const channel = createShellChannel((payload) => {
      const notice = payload as MetadataSnapshot
      if (typeof notice?.connection_id === 'string' && typeof notice.adapter_type === 'string')
        currentSource.value = {
          connection_id: notice.connection_id,
          adapter_type: notice.adapter_type,
        }
    })
    try {
      // Always the back end's shared source: it moves when a catalogue loads or its connection
      // goes, and the views follow it rather than the connection they read first.
      const request: ProductMetadataRequest = { connection_id: null, cached_only: false, force }
      const args = channel === undefined ? { request } : { request, source: channel }
      const snapshot = await invokeCommand<'get_metadata_snapshot', MetadataSnapshot>(
        'get_metadata_snapshot',
        args,
      )
      metadataSnapshot.value = snapshot
      metadataGeneration.value += 1
      contractsByProduct.value = {}
      if (typeof snapshot.connection_id === 'string' && typeof snapshot.adapter_type === 'string')
        currentSource.value = {
          connection_id: snapshot.connection_id,
          adapter_type: snapshot.adapter_type,
        }
      error.value = null
      loadPhase.value = 'ready'
    } catch (failure) {
      error.value = failure
      loadPhase.value = 'failed'
      throw failure
    } finally {
      if (channel !== undefined) {
        channel.onmessage = () => {}
        channel.close()
      }
    }
  }

  // A read waiting for the running one to end, which later calls for a read again share.
  let queued: { token: object; load: Promise<void> } | null = null

  /**
   * Loads the catalogue of the back end's shared source, which then is the current source. A call
   * while a load runs shares it; a forced one waits for it and then loads again (the back end
   * asking the broker again), and one `again` waits for it and reads the stored catalogue again,
   * one such read waiting at a time.
   */
  async function loadProducts(options: { force?: boolean; again?: boolean } = {}): Promise<void> {
    const force = options.force === true
    if (running !== null && !force && options.again !== true) return running
    if (!force && queued !== null) return queued.load
    const previous = running
    const token = {}
    const next = (async () => {
      if (previous !== null) await previous.catch(() => {})
      if (queued?.token === token) queued = null
      await loadOnce(force)
    })()
    if (!force && previous !== null) queued = { token, load: next }
    running = next
    try {
      await next
    } finally {
      if (running === next) running = null
    }
  }

  /**
   * The price decimals of a contract ("exchange\product\date") from its product's tick size in
   * the loaded catalogue; null when the catalogue has no such product.
   */
  function resolveTickDecimals(contractId: string): number | null {
    const parts = contractId.split('\\')
    if (parts.length < 2) return null
    return productsByKey.value.get(productKeyOf(parts[0]!, parts[1]!)) ?? null
  }

  /**
   * The tick size of a contract ("exchange\product\date") from its product in the loaded
   * catalogue; null when the catalogue has no such product or no valid tick size for it.
   */
  function resolveTickSize(contractId: string): number | null {
    const parts = contractId.split('\\')
    if (parts.length < 2) return null
    return tickSizesByKey.value.get(productKeyOf(parts[0]!, parts[1]!)) ?? null
  }

  /** Bumped whenever a loaded catalogue replaces the shown one: contracts loaded before are stale. */
  const metadataGeneration = ref(0)
  /** Contracts per connection id, then per product code, each with the load key it was held under. */
  const heldContracts = new Map<string, Map<string, { key: string; contracts: Contract[] }>>()
  /** The contracts of the connection whose catalogue is shown, by product code. */
  const contractsByProduct = ref<Record<string, Contract[]>>({})
  const contractLoads = new Map<string, { key: string; token: object; load: Promise<void> }>()

  function contractLoadKey(connectionId: string): string {
    return [String(metadataGeneration.value), connectionId].join('\0')
  }

  function holdContracts(connectionId: string, productCode: string, key: string, list: Contract[]) {
    let held = heldContracts.get(connectionId)
    if (held === undefined) heldContracts.set(connectionId, (held = new Map()))
    held.set(productCode, { key, contracts: list })
    if (currentSource.value?.connection_id === connectionId)
      contractsByProduct.value = { ...contractsByProduct.value, [productCode]: list }
  }

  /**
   * Loads one product's contracts on a connection once per load key: a blank connection asks
   * nothing; a load of the same pair and key in flight is shared; contracts held under the key are
   * used unless `force`; a result that arrives after the key changed or a newer load of the pair is
   * dropped. A failure (already shown to the user) is logged and thrown, or with `bestEffort`
   * logged as a warning and swallowed.
   */
  async function ensureContractsForProduct(
    productCode: string,
    options: { connectionId: string; bestEffort?: boolean; logContext?: string; force?: boolean },
  ): Promise<void> {
    const connectionId = options.connectionId.trim()
    if (connectionId === '') return
    const key = contractLoadKey(connectionId)
    const pair = `${connectionId}\0${productCode}`
    const running = contractLoads.get(pair)
    let load: Promise<void>
    if (running !== undefined && running.key === key && options.force !== true) {
      load = running.load
    } else if (
      options.force !== true &&
      heldContracts.get(connectionId)?.get(productCode)?.key === key
    ) {
      return
    } else {
      const token = {}
      load = (async () => {
        const answer = await invokeCommand<'get_contract_list', ContractsByProduct>(
          'get_contract_list',
          { products: [productCode], connectionId },
        )
        if (contractLoads.get(pair)?.token !== token || contractLoadKey(connectionId) !== key)
          return
        holdContracts(
          connectionId,
          productCode,
          key,
          answer.contracts_by_product[productCode] ?? [],
        )
      })()
      contractLoads.set(pair, { key, token, load })
      void load
        .finally(() => {
          if (contractLoads.get(pair)?.token === token) contractLoads.delete(pair)
        })
        .catch(() => {})
    }
    try {
      await load
    } catch (failure) {
      if (contractLoadKey(connectionId) !== key) return
      if (options.bestEffort === true) {
        console.warn('[ProductStore] Best-effort contract preload failed', {
          productCode,
          logContext: options.logContext,
          error: failure,
        })
        return
      }
      console.error('[ProductStore] Failed to load contracts', failure)
      throw failure
    }
  }

  /**
   * The contracts of a product on a connection that `ensureContractsForProduct` holds for the
   * shown catalogue; undefined when none are held (never loaded, failed, or loaded for an earlier
   * catalogue).
   */
  function contractsHeldFor(connectionId: string, productCode: string): Contract[] | undefined {
    const id = connectionId.trim()
    const held = heldContracts.get(id)?.get(productCode)
    return held?.key === contractLoadKey(id) ? held.contracts : undefined
  }

  /** Whether the own instrument catalogue is held: the pickers then search it, not the back end. */
  const ownCatalogueHeld = ref(false)

  /**
   * The back end's contract search: nothing while the own catalogue is held; the product code
   * trimmed (none when blank), the limit truncated and at least 1 (none when not a finite number).
   */
  async function searchContracts(
    query: string,
    options: { productCode?: string | null; limit?: number | null } = {},
  ): Promise<ContractSearchItemDto[]> {
    if (ownCatalogueHeld.value) return []
    const productCode = options.productCode?.trim() ?? ''
    const limit = options.limit
    const req: ContractSearchRequest = {
      query,
      product_code: productCode === '' ? null : productCode,
      limit:
        typeof limit === 'number' && Number.isFinite(limit) ? Math.max(1, Math.trunc(limit)) : null,
    }
    return await invokeCommand<'search_contracts', ContractSearchItemDto[]>('search_contracts', {
      req,
    })
  }

  function hasLoadedCatalogue(connectionId: string): boolean {
    return loadedConnectionIds.value.includes(connectionId)
  }

  // A connection that is no longer connected has lost its catalogue in the back end: what this
  // page knew of its load goes with it, so that a reconnect reads Ready only once it is loaded
  // again; and when the views read from it, they read the shared source chosen now.
  const brokers = useBrokerConnectionStore()
  watch(
    () => brokers.connections,
    (next, previous) => {
      const gone = previous
        .filter((before) => before.status === 'connected')
        .map((before) => before.connection_id)
        .filter((id) => next.find((record) => record.connection_id === id)?.status !== 'connected')
      if (gone.length === 0) return
      const phases = { ...connectionLoadPhases.value }
      for (const id of gone) delete phases[id]
      connectionLoadPhases.value = phases
      loadedConnectionIds.value = loadedConnectionIds.value.filter((id) => !gone.includes(id))
      if (currentSource.value !== null && gone.includes(currentSource.value.connection_id)) {
        currentSource.value = null
        if (loadPhase.value !== 'not_loaded') void loadProducts().catch(() => undefined)
      }
    },
  )

  // The back end tells every window of each catalogue it stored (a Connect loads one, wherever it
  // was asked for) and of each change of the connections: a page whose views read the shared
  // catalogue reads it again, so that its enum labels and tick decimals are those of the catalogue
  // the back end holds now, not of the one it held at the page's first read.
  function readForNotice(): void {
    if (loadPhase.value !== 'not_loaded') void loadProducts({ again: true }).catch(() => undefined)
  }
  listen(ADAPTER_MANAGEMENT_CHANGED_EVENT, readForNotice)

  return {
    connectionLoadPhases,
    loadedConnectionIds,
    currentSource,
    loadPhase,
    loadConnectionProducts,
    hasLoadedCatalogue,
    metadataSnapshot,
    enumMappings,
    error,
    hasProducts,
    loading,
    loadProducts,
    resolveTickDecimals,
    resolveTickSize,
    contractsByProduct,
    ensureContractsForProduct,
    contractsHeldFor,
    ownCatalogueHeld,
    searchContracts,
  }
})
