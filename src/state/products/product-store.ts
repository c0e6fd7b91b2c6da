// The product catalogues of the user's broker connections, as far as the adapter card needs
// them: whether each connection's catalogue is loading, ready or failed, the connection the
// product views currently read from, and loading one connection's catalogue on request; and the
// back end's contract search the instrument pickers ask.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invokeCommand } from '@/api'
import type {
  ContractSearchItemDto,
  ContractSearchRequest,
  ProductMetadataRequest,
} from '@/shared/events.generated'
import type { AdapterProductPhase } from './product-phase'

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

  /** Loads one connection's catalogue (forced: the back end asks the broker again). */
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
    } catch (failure) {
      connectionLoadPhases.value = { ...connectionLoadPhases.value, [connectionId]: 'failed' }
      throw failure
    }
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

  return {
    connectionLoadPhases,
    loadedConnectionIds,
    currentSource,
    loadPhase,
    loadConnectionProducts,
    hasLoadedCatalogue,
    ownCatalogueHeld,
    searchContracts,
  }
})
