// The signed-in user's own instrument catalogue, one copy per window, with the stored catalogues of
// the live providers the back end routes by: read again whenever those may have changed (a provider
// choice, a connection connected, disconnected or lost, the program's current connection going or
// coming back, a connection's catalogue loaded), so that
// what a window derives from it (a ladder's connection) stays the back end's. Changes go one at a
// time and only from a catalogue that is known to be current: a failed change (an unknown outcome
// included: the back end may have written it) is never sent again; the copy is dropped and read
// afresh, and no change is taken until that read has succeeded.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { invokeCommand } from '@/api'
import { listen } from '@/shell'
import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  type HalvoContractCatalog,
  type HalvoProductMutation,
  type ProductMarketDataProviderChange,
  type WsEvent,
} from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'
import { WS_TELEMETRY_TOPIC } from '@/state/connection/broker-connection-store'
import { PROVIDERS_CHANGED_EVENT } from '@/state/market-data/market-data-events'

export const CATALOG_EDIT_UNAVAILABLE = 'Halvo catalog edit unavailable'

export const useCatalogStore = defineStore('halvo-catalog', () => {
  const auth = useAuthStore()
  const catalog = shallowRef<HalvoContractCatalog | null>(null)
  const loads = ref(0)
  const saves = ref(0)
  const loading = computed(() => loads.value > 0)
  const saving = computed(() => saves.value > 0)
  const recoveryRequired = ref(false)
  // The session the copy belongs to.
  const sessionGeneration = ref(auth.sessionGeneration)
  // Raised by every clear, read and change: an answer is taken only while it is the newest word.
  let epoch = 0

  function clear(): void {
    epoch += 1
    catalog.value = null
  }

  async function load(): Promise<void> {
    const mine = ++epoch
    loads.value += 1
    try {
      const read = await invokeCommand<'get_halvo_contract_catalog', HalvoContractCatalog>(
        'get_halvo_contract_catalog',
        {},
        { silent: true },
      )
      if (mine !== epoch) return
      catalog.value = read
      recoveryRequired.value = false
    } catch (refusal) {
      if (mine === epoch) clear()
      throw refusal
    } finally {
      loads.value -= 1
    }
  }

  /** Sends a copy of the mutation (later edits of the caller's object change nothing sent). */
  async function mutate(mutation: HalvoProductMutation): Promise<HalvoContractCatalog> {
    if (loading.value || saving.value || recoveryRequired.value || catalog.value === null)
      throw new Error(CATALOG_EDIT_UNAVAILABLE)
    // A JSON copy: the mutation is plain JSON, and it may come as a reactive proxy, which
    // structuredClone refuses.
    const sent = JSON.parse(JSON.stringify(mutation)) as HalvoProductMutation
    saves.value += 1
    try {
      const reply = await invokeCommand<'mutate_halvo_product', HalvoContractCatalog>(
        'mutate_halvo_product',
        { mutation: sent },
      )
      epoch += 1
      catalog.value = reply
      return reply
    } catch (refusal) {
      clear()
      recoveryRequired.value = true
      load().catch(() => undefined)
      throw refusal
    } finally {
      saves.value -= 1
    }
  }

  // The connected-ness of the program's current connection last announced (`noteWsStatus`).
  let lastConnected: boolean | null = null

  // A new session never shows the previous user's catalogue; once signed in it is read.
  watch(
    () => auth.sessionGeneration,
    (generation) => {
      clear()
      lastConnected = null
      recoveryRequired.value = false
      sessionGeneration.value = generation
      readWhileSignedIn()
    },
    { flush: 'sync' },
  )

  // Reads the catalogue when someone is signed in; a failed read is the load's to report.
  function readWhileSignedIn(): void {
    if (auth.isAuthenticated) load().catch(() => undefined)
  }

  // Notices come together (a Connect announces the connection, then its catalogue loaded): one
  // read for them at a time, and one more after it when another came meanwhile, so that the copy
  // ends as the back end holds it after the last.
  let noticeRead: Promise<void> | null = null
  let noticedAgain = false
  function readForNotice(): void {
    if (!auth.isAuthenticated) return
    if (noticeRead !== null) {
      noticedAgain = true
      return
    }
    noticeRead = load()
      .catch(() => undefined)
      .finally(() => {
        noticeRead = null
        if (!noticedAgain) return
        noticedAgain = false
        readForNotice()
      })
  }

  function noteProviderChange(change: ProductMarketDataProviderChange): void {
    if (change.username === auth.username) readForNotice()
  }

  /**
   * A connection's catalogue finished loading in this window: the native products of the user's
   * providers may have come with it, so the catalogue is read again, as after a provider change.
   */
  function noteProductsLoaded(): void {
    readForNotice()
  }

  // The program's current connection is announced by its websocket status alone, not as a change
  // of the adapters: its catalogue leaves the live providers' when it stops being connected (a
  // broker gone under it) and comes back with it, so a move into or out of connected reads again.
  // Its other moves (each reconnect attempt) change nothing the copy carries.
  function noteWsStatus(event: WsEvent | undefined): void {
    if (event?.kind !== 'trade-ws-status') return
    const connected = event.event.status === 'connected'
    if (connected === lastConnected) return
    lastConnected = connected
    readForNotice()
  }

  /**
   * Reads the catalogue when signed in and follows the provider notices and the notices that the
   * connections or their loaded catalogues changed; returns the stop.
   */
  function start(): () => void {
    const stops = [
      listen<ProductMarketDataProviderChange>(PROVIDERS_CHANGED_EVENT, ({ payload }) =>
        noteProviderChange(payload),
      ),
      listen(ADAPTER_MANAGEMENT_CHANGED_EVENT, readForNotice),
      listen<WsEvent>(WS_TELEMETRY_TOPIC, ({ payload }) => noteWsStatus(payload)),
    ]
    readWhileSignedIn()
    return () => {
      for (const stop of stops) stop?.()
    }
  }

  return {
    catalog,
    loading,
    saving,
    recoveryRequired,
    sessionGeneration,
    load,
    mutate,
    noteProductsLoaded,
    start,
  }
})
