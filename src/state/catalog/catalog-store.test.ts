// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  type HalvoContractCatalog,
  type HalvoProductMutation,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { WS_TELEMETRY_TOPIC } from '@/state/connection/broker-connection-store'
import { PROVIDERS_CHANGED_EVENT } from '@/state/market-data/market-data-events'
import { useProductStore } from '@/state/products/product-store'
import { CATALOG_EDIT_UNAVAILABLE, useCatalogStore } from './catalog-store'

const catalogOf = (...ids: string[]) =>
  ({
    products: ids.map((id) => ({ id, kind: 'future', mappings: [] })),
    display_formats: {},
    legacy_contract_count: 0,
    contract_labels: {},
    contracts: [],
    sources: [],
  }) as unknown as HalvoContractCatalog

const create = (id: string): HalvoProductMutation => ({
  kind: 'create',
  product: { id, kind: 'future', mappings: [] },
})

const refusal = (key: string) => ({
  errorCode: key.split('.')[0],
  errorMsg: key,
  errorAction: null,
  errorKey: key,
})

describe('the catalogue store', () => {
  let bridge: FakeShellBridge
  let stored: HalvoContractCatalog
  let stop: (() => void) | undefined
  const reads = () => bridge.sent('get_halvo_contract_catalog').length
  const signIn = (username: string) =>
    useAuthStore().setAuth(`t-${username}`, { username, traderAccs: [] })
  const ids = (catalog: HalvoContractCatalog | null) => catalog?.products.map((p) => p.id)

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = installFakeShellBridge()
    stored = catalogOf('ES')
    bridge.answer('get_halvo_contract_catalog', () => stored)
  })
  afterEach(() => {
    stop?.()
    removeFakeShellBridge()
  })

  async function started() {
    signIn('alice')
    const store = useCatalogStore()
    stop = store.start()
    await vi.waitFor(() => expect(ids(store.catalog)).toEqual(['ES']))
    return store
  }

  it('reads once signed in and clears for a new session', async () => {
    const store = useCatalogStore()
    stop = store.start()
    await settle()
    expect(reads()).toBe(0)
    signIn('alice')
    await vi.waitFor(() => expect(ids(store.catalog)).toEqual(['ES']))
    const first = store.sessionGeneration

    bridge.answer('get_halvo_contract_catalog', () => new Promise(() => undefined))
    signIn('bob')
    expect(store.catalog).toBeNull()
    expect(store.sessionGeneration).toBe(first + 1)
    await expect(store.mutate(create('NQ'))).rejects.toThrow(CATALOG_EDIT_UNAVAILABLE)
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(0)
  })

  it('sends a copy of the change and takes the reply', async () => {
    const store = await started()
    bridge.answer('mutate_halvo_product', () => catalogOf('ES', 'NQ'))
    const mutation = reactive(create('NQ')) as HalvoProductMutation
    await store.mutate(mutation)
    if (mutation.kind === 'create') mutation.product.id = 'changed later'
    expect(bridge.sent('mutate_halvo_product')[0]!.args).toEqual({ mutation: create('NQ') })
    expect(ids(store.catalog)).toEqual(['ES', 'NQ'])
  })

  it('refuses a change while reading or saving', async () => {
    const store = await started()
    let answer!: (value: unknown) => void
    bridge.answer('mutate_halvo_product', () => new Promise((r) => (answer = r)))
    const first = store.mutate(create('NQ'))
    await expect(store.mutate(create('CL'))).rejects.toThrow(CATALOG_EDIT_UNAVAILABLE)
    answer(catalogOf('ES', 'NQ'))
    await first

    bridge.answer('get_halvo_contract_catalog', () => new Promise(() => undefined))
    store.load().catch(() => undefined)
    await expect(store.mutate(create('CL'))).rejects.toThrow(CATALOG_EDIT_UNAVAILABLE)
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(1)
  })

  it.each(['PC0001.staleEdit', 'PC0001.outcomeUnknown', 'PC0001.storageFailure'])(
    'after a failed change (%s) clears, needs recovery, reads again and never repeats it',
    async (key) => {
      const store = await started()
      bridge.answer('mutate_halvo_product', () => {
        throw refusal(key)
      })
      let answerRead!: (value: unknown) => void
      bridge.answer('get_halvo_contract_catalog', () => new Promise((r) => (answerRead = r)))
      await expect(store.mutate(create('NQ'))).rejects.toMatchObject({ errorKey: key })
      expect(store.catalog).toBeNull()
      expect(store.recoveryRequired).toBe(true)
      expect(reads()).toBe(2)
      // Until the read succeeds, no change is taken.
      await expect(store.mutate(create('CL'))).rejects.toThrow(CATALOG_EDIT_UNAVAILABLE)
      answerRead(catalogOf('ES', 'NQ'))
      await vi.waitFor(() => expect(ids(store.catalog)).toEqual(['ES', 'NQ']))
      expect(store.recoveryRequired).toBe(false)
      expect(bridge.sent('mutate_halvo_product')).toHaveLength(1)
    },
  )

  it("drops a read's answer that arrives after the session changed", async () => {
    const store = await started()
    const answers: Array<(value: unknown) => void> = []
    bridge.answer('get_halvo_contract_catalog', () => new Promise((r) => answers.push(r)))
    const late = store.load()
    signIn('bob')
    expect(answers).toHaveLength(2)
    answers[1]!(catalogOf('BOB'))
    await vi.waitFor(() => expect(ids(store.catalog)).toEqual(['BOB']))
    answers[0]!(catalogOf('ALICE'))
    await late
    expect(ids(store.catalog)).toEqual(['BOB'])
  })

  it.each([
    ['the signed-in user', 'alice', 2],
    ['another user', 'bob', 1],
  ])('reads again on the provider notice for %s', async (_who, username, expected) => {
    await started()
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 1, username })
    await settle()
    expect(reads()).toBe(expected)
  })

  // A connection connected, disconnected or lost, or its catalogue loaded anywhere: the live
  // providers' catalogues the copy carries may have changed.
  it('reads again when the connections change, once more after a burst of notices', async () => {
    await started()
    bridge.emit(ADAPTER_MANAGEMENT_CHANGED_EVENT, null)
    await settle()
    expect(reads()).toBe(2)

    const answers: Array<(value: unknown) => void> = []
    bridge.answer('get_halvo_contract_catalog', () => new Promise((r) => answers.push(r)))
    bridge.emit(ADAPTER_MANAGEMENT_CHANGED_EVENT, null)
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 2, username: 'alice' })
    bridge.emit(ADAPTER_MANAGEMENT_CHANGED_EVENT, null)
    await settle()
    expect(reads()).toBe(3)
    answers[0]!(catalogOf('ES'))
    await vi.waitFor(() => expect(reads()).toBe(4))
    answers[1]!(catalogOf('ES', 'NQ'))
    await vi.waitFor(() => expect(ids(useCatalogStore().catalog)).toEqual(['ES', 'NQ']))
    await settle()
    expect(reads()).toBe(4)
  })

  // The program's current connection is told by its websocket status alone: its catalogue leaves
  // the live providers' when it is lost (another connection that lists its products then routes
  // them) and comes back with it; its reconnect attempts in between change nothing.
  it.each([
    ['lost', ['failed'], 3],
    ['lost, then each reconnect attempt', ['failed', 'reconnecting', 'failed', 'disconnected'], 3],
    ['lost and connected again', ['failed', 'reconnecting', 'connected'], 4],
    ['only pinged', [], 2],
  ])('reads again when the current connection is %s', async (_how, statuses, expected) => {
    await started()
    const status = (status: string) => ({ kind: 'trade-ws-status', event: { status } })
    // The first status it hears of: the copy read at the start may be older.
    bridge.emit(WS_TELEMETRY_TOPIC, status('connected'))
    await settle()
    expect(reads()).toBe(2)
    bridge.emit(WS_TELEMETRY_TOPIC, { kind: 'trade-ws-ping-stats', stats: { rtt_ms: 3 } })
    for (const next of statuses) {
      bridge.emit(WS_TELEMETRY_TOPIC, status(next))
      await settle()
    }
    await settle()
    expect(reads()).toBe(expected)
  })

  it.each([
    ['load', true, 2],
    ['fail', false, 1],
  ])("reads again once a connection's products %s in the window", async (_how, ok, expected) => {
    await started()
    bridge.answer('get_metadata_snapshot', () => {
      if (!ok) throw refusal('MD0001')
      return { products: [], revision: 1, loading_complete: true }
    })
    await useProductStore()
      .loadConnectionProducts('vkm1')
      .catch(() => undefined)
    await settle()
    expect(reads()).toBe(expected)
  })
})
