// The product catalogues of the user's broker connections, as far as the adapter card needs
// them: whether each connection's catalogue is loading, ready or failed, the connection the
// product views currently read from, and loading one connection's catalogue on request.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invokeCommand } from '@/api'
import type { ProductMetadataRequest } from '@/shared/events.generated'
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
  }
})
