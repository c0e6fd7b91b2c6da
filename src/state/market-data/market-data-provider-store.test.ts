// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { listenMarketData, PROVIDERS_CHANGED_EVENT } from './market-data-events'
import { useMarketDataProviderStore } from './market-data-provider-store'

const refusal = (key: string) => ({
  errorCode: key.split('.')[0],
  errorMsg: key,
  errorAction: null,
  errorKey: key,
})

describe('the provider tables store', () => {
  let bridge: FakeShellBridge
  let adapters: Record<string, string>
  let byProduct: Record<string, string>
  const reads = () => bridge.sent('get_adapter_market_data_providers').length
  const productReads = () => bridge.sent('get_product_market_data_providers').length

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = installFakeShellBridge()
    adapters = { vkm: 'a' }
    byProduct = { 'ES:CME': 'c' }
    bridge.answer('get_adapter_market_data_providers', () => adapters)
    bridge.answer('get_product_market_data_providers', () => byProduct)
  })
  afterEach(() => removeFakeShellBridge())

  const signIn = (username: string, token = `t-${username}`) =>
    useAuthStore().setAuth(token, { username, traderAccs: [] })
  const signedInStore = () => {
    signIn('alice')
    const store = useMarketDataProviderStore()
    store.start()
    return store
  }

  it('reads both tables once signed in and drops them for a new session', async () => {
    const store = useMarketDataProviderStore()
    store.start()
    await settle()
    expect(reads()).toBe(0)

    signIn('alice')
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    expect(store.products).toEqual({ 'ES:CME': 'c' })
    expect(productReads()).toBe(1)

    // Bob's read is held: until it answers, nothing of Alice's is shown.
    bridge.answer('get_adapter_market_data_providers', () => new Promise(() => undefined))
    signIn('bob')
    expect(store.providers).toEqual({})
    expect(store.products).toEqual({})
    expect(store.loading).toBe(true)
  })

  it("drops a read's answer that arrives after the session changed", async () => {
    const store = signedInStore()
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    let answerAlice!: (value: unknown) => void
    bridge.answer(
      'get_adapter_market_data_providers',
      () => new Promise((resolve) => (answerAlice = resolve)),
    )
    const stale = store.load()
    bridge.answer('get_adapter_market_data_providers', () => ({ cqg: 'b' }))
    signIn('bob')
    await vi.waitFor(() => expect(store.providers).toEqual({ cqg: 'b' }))
    answerAlice({ vkm: 'old' })
    await stale
    expect(store.providers).toEqual({ cqg: 'b' })
  })

  it('replaces the table concerned with the reply of a change', async () => {
    const store = signedInStore()
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    bridge.answer('set_adapter_market_data_provider', () => ({ vkm: 'b', cqg: 'c' }))
    bridge.answer('set_product_market_data_providers', () => ({ 'NQ:CME': 'd' }))

    expect(await store.choose('vkm', 'b')).toBe(true)
    expect(bridge.sent('set_adapter_market_data_provider')[0]!.args).toEqual({
      adapter: 'vkm',
      expected: 'a',
      provider: 'b',
    })
    expect(store.providers).toEqual({ vkm: 'b', cqg: 'c' })
    expect(store.products).toEqual({ 'ES:CME': 'c' })

    const edits = [{ product: 'NQ:CME', expected: null, provider: 'd' }]
    expect(await store.chooseProductProviders(edits)).toBe(true)
    expect(bridge.sent('set_product_market_data_providers')[0]!.args).toEqual({ edits })
    expect(store.products).toEqual({ 'NQ:CME': 'd' })
    expect(store.providers).toEqual({ vkm: 'b', cqg: 'c' })
  })

  it('sends one change at a time', async () => {
    const store = signedInStore()
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    let answer!: (value: unknown) => void
    bridge.answer('set_adapter_market_data_provider', () => new Promise((r) => (answer = r)))
    const first = store.choose('vkm', 'b')
    expect(store.saving).toBe(true)
    expect(await store.choose('vkm', 'c')).toBe(false)
    expect(await store.chooseProductProviders([])).toBe(false)
    answer({ vkm: 'b' })
    expect(await first).toBe(true)
    expect(bridge.sent('set_adapter_market_data_provider')).toHaveLength(1)
    expect(bridge.sent('set_product_market_data_providers')).toHaveLength(0)
    expect(store.saving).toBe(false)
  })

  it.each([
    ['an adapter choice', 'set_adapter_market_data_provider', 'PC0001.staleEdit'],
    ['an adapter choice', 'set_adapter_market_data_provider', 'PC0001.outcomeUnknown'],
    ['product edits', 'set_product_market_data_providers', 'MD2003'],
  ])(
    'after a failure of %s (%s, %s) clears both tables, reads them again and never repeats it',
    async (_what, command, key) => {
      const store = signedInStore()
      await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
      bridge.answer(command, () => {
        throw refusal(key)
      })
      let answerRead!: (value: unknown) => void
      bridge.answer('get_adapter_market_data_providers', () => new Promise((r) => (answerRead = r)))

      const failed =
        command === 'set_adapter_market_data_provider'
          ? store.choose('vkm', 'b')
          : store.chooseProductProviders([{ product: 'ES:CME', expected: 'c', provider: null }])
      const outcome = expect(failed).rejects.toMatchObject({ errorKey: key })
      await vi.waitFor(() => expect(reads()).toBe(2))
      // While the tables are read again, neither old copy is shown.
      expect(store.providers).toEqual({})
      expect(store.products).toEqual({})
      answerRead({ vkm: 'b' })
      await outcome
      expect(store.providers).toEqual({ vkm: 'b' })
      expect(store.products).toEqual({ 'ES:CME': 'c' })
      expect(bridge.sent(command)).toHaveLength(1)
    },
  )

  it('clears both tables when a read fails', async () => {
    const store = signedInStore()
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    bridge.answer('get_product_market_data_providers', () => {
      throw refusal('US0002')
    })
    await expect(store.load()).rejects.toMatchObject({ errorKey: 'US0002' })
    expect(store.providers).toEqual({})
    expect(store.products).toEqual({})
  })

  it.each([
    ['the signed-in user', 'alice', 2],
    ['another user', 'bob', 1],
  ])('reads both tables again on the notice for %s', async (_who, username, expected) => {
    signIn('alice')
    const stop = listenMarketData()
    const store = useMarketDataProviderStore()
    await vi.waitFor(() => expect(store.providers).toEqual({ vkm: 'a' }))
    adapters = { vkm: 'z' }
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 5, username })
    await settle()
    await vi.waitFor(() => expect(reads()).toBe(expected))
    expect(productReads()).toBe(expected)
    expect(store.providers).toEqual(expected === 2 ? { vkm: 'z' } : { vkm: 'a' })
    stop()
  })
})
