// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { MarketDataDomPrice, MarketDataPrice } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useMarketDataDepthStore } from './market-data-depth-store'
import {
  DEPTH_TOPIC,
  listenMarketData,
  PRICE_METADATA_TOPIC,
  PRICE_TOPIC,
  PROVIDERS_CHANGED_EVENT,
} from './market-data-events'
import { useMarketDataPriceStore } from './market-data-price-store'

const price = (contract_id: string, stamp?: number | null, last = 1): MarketDataPrice =>
  ({
    contract_id,
    last_price: last,
    latency: stamp === undefined ? undefined : { backend_received_ms: stamp },
  }) as MarketDataPrice

const book = (contract_id: string, stamp?: number): MarketDataDomPrice =>
  ({
    contract_id,
    latency: stamp === undefined ? undefined : { backend_received_ms: stamp },
    bid_dom: [],
    offer_dom: [],
  }) as unknown as MarketDataDomPrice

describe('the price and depth stores after a change of providers', () => {
  let bridge: FakeShellBridge
  let stop: () => void

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = installFakeShellBridge()
    stop = listenMarketData()
  })
  afterEach(() => {
    stop()
    removeFakeShellBridge()
  })

  it('clears ticks and decimals on a notice and keeps only ticks stamped after it', () => {
    const prices = useMarketDataPriceStore()
    const depth = useMarketDataDepthStore()
    bridge.emit(PRICE_TOPIC, { kind: 'trade-md-price-update', mdp: price('A', 100) })
    bridge.emit(PRICE_METADATA_TOPIC, {
      kind: 'trade-md-price-metadata-update',
      metadata: { contract_id: 'A', price_decimals: 2 },
    })
    bridge.emit(DEPTH_TOPIC, { kind: 'trade-md-dom-price-update', dom: book('A', 100) })
    expect(prices.priceOf('A')?.last_price).toBe(1)
    expect(prices.decimalsOf('A')).toBe(2)
    expect(depth.bookOf('A')).toBeDefined()

    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 200, username: 'alice' })
    expect(prices.priceOf('A')).toBeUndefined()
    expect(prices.decimalsOf('A')).toBeUndefined()
    expect(depth.bookOf('A')).toBeUndefined()

    const cases: { what: string; stamp: number | null | undefined; kept: boolean }[] = [
      { what: 'no latency', stamp: undefined, kept: false },
      { what: 'a null stamp', stamp: null, kept: false },
      { what: 'stamped before the notice', stamp: 150, kept: false },
      { what: 'stamped at the notice', stamp: 200, kept: false },
      { what: 'stamped after the notice', stamp: 201, kept: true },
    ]
    for (const c of cases) {
      prices.applyPrices([price(c.what, c.stamp)])
      depth.applyBooks([book(c.what, c.stamp ?? undefined)])
      expect(prices.priceOf(c.what) !== undefined, c.what).toBe(c.kept)
      expect(depth.bookOf(c.what) !== undefined, c.what).toBe(c.kept)
    }
  })

  it('keeps the newest notice whatever its user, also when an older one arrives late', () => {
    const prices = useMarketDataPriceStore()
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 500, username: 'alice' })
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 300, username: 'bob' })
    expect(prices.changedAtMs()).toBe(500)
    // One batch, buffered across the change: only what came after it stays, the latest per contract.
    prices.applyPrices([
      price('A', 400, 1),
      price('A', 501, 2),
      price('B', 499),
      price('A', 502, 3),
    ])
    expect(prices.priceOf('A')?.last_price).toBe(3)
    expect(prices.priceOf('B')).toBeUndefined()
  })

  it('takes a panel’s read of a book only while none was pushed, and only after the last change', () => {
    const depth = useMarketDataDepthStore()
    const read = (stamp: number) => ({ ...book('A', stamp), incremental_price_id: stamp })
    depth.applySnapshot(null)
    expect(depth.bookOf('A')).toBeUndefined()
    depth.applySnapshot(read(10))
    expect(depth.bookOf('A')?.incremental_price_id).toBe(10)
    // A pushed book replaces the read; a read answered after it never comes back over it.
    bridge.emit(DEPTH_TOPIC, { kind: 'trade-md-dom-price-update', dom: read(20) })
    depth.applySnapshot(read(15))
    expect(depth.bookOf('A')?.incremental_price_id).toBe(20)
    // A read of a book taken before a change of providers is dropped like a pushed one.
    bridge.emit(PROVIDERS_CHANGED_EVENT, { changed_at_ms: 30, username: 'alice' })
    depth.applySnapshot(read(25))
    expect(depth.bookOf('A')).toBeUndefined()
  })
})

describe('the price decimals', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('keep the largest count seen, whether pushed or read from the snapshot', () => {
    const prices = useMarketDataPriceStore()
    const metadata = (contract_id: string, price_decimals: number) => ({
      contract_id,
      price_decimals,
    })
    prices.applyDecimals(metadata('A', 2))
    // A snapshot read before that push arrives after it: it lowers nothing, and adds what it knows.
    prices.applyDecimalsSnapshot({ A: 1, B: 3 })
    prices.applyDecimals(metadata('B', 1))
    expect([prices.decimalsOf('A'), prices.decimalsOf('B')]).toEqual([2, 3])
    prices.applyDecimals(metadata('A', 4))
    expect(prices.decimalsOf('A')).toBe(4)
  })
})
