// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { ShellBridge, ShellChannel } from '@/shell'

const invokeCommand = vi.fn()
vi.mock('@/api', () => ({ invokeCommand: (...args: unknown[]) => invokeCommand(...args) }))

import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  type BrokerConnectionRecord,
} from '@/shared/events.generated'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { tickDecimalsOf, useProductStore } from './product-store'

// The bridge's channel as the shell injects it: records reach `onmessage` until it is closed.
class FakeChannel implements ShellChannel {
  static made: FakeChannel[] = []
  closed = false
  constructor(public onmessage: (payload: unknown) => void = () => {}) {
    FakeChannel.made.push(this)
  }
  close() {
    this.closed = true
  }
}

function product(exchange: string, name: string, tick: number) {
  return {
    contract_multiplier: 1,
    exchange_name: exchange,
    gtc_enabled: false,
    option_type: null,
    product_name: name,
    product_type: 1,
    tick_size: tick,
    underlying_product_name: '',
  }
}

const snapshot = {
  adapter_type: 'vkm',
  connection_id: 'v1',
  products: [
    product('CME', 'ES', 0.25),
    product(' SHFE ', 'ag ', 1),
    product('CBOT', 'ZN', 0.015625),
  ],
  revision: 3,
  loading_complete: true,
  enum_mappings: { hedge_flag: { '1': 'Speculation' } },
}

describe('product store load side', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    invokeCommand.mockReset()
    window.__OZMIRA_SHELL__ = {
      metadata: { currentWindow: { label: 'main' } },
      invoke: vi.fn() as ShellBridge['invoke'],
      listen: vi.fn(),
      Channel: FakeChannel,
    }
  })
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    FakeChannel.made = []
  })

  it.each([
    { tick: 0.25, decimals: 2 },
    { tick: 0.005, decimals: 3 },
    { tick: 5, decimals: 0 },
    { tick: 1e-7, decimals: 7 },
    { tick: 0.1 + 0.2, decimals: 1 },
    { tick: 0.015625, decimals: 6 },
    { tick: 0, decimals: null },
    { tick: -0.5, decimals: null },
    { tick: Number.NaN, decimals: null },
  ])('a tick of $tick has $decimals decimals', ({ tick, decimals }) => {
    expect(tickDecimalsOf(tick)).toBe(decimals)
  })

  it('shows the source from the notice, then holds the snapshot and its tables', async () => {
    const store = useProductStore()
    let answer!: (value: unknown) => void
    invokeCommand.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const loading = store.loadProducts()
    const channel = FakeChannel.made[0]!
    expect(invokeCommand).toHaveBeenCalledWith('get_metadata_snapshot', {
      request: { connection_id: null, cached_only: false, force: false },
      source: channel,
    })
    expect(store.loading).toBe(true)
    channel.onmessage({ ...snapshot, products: [], loading_complete: false, revision: 0 })
    expect(store.currentSource).toEqual({ connection_id: 'v1', adapter_type: 'vkm' })
    expect(store.hasProducts).toBe(false)
    answer(snapshot)
    await loading
    expect(channel.closed).toBe(true)
    expect(store.loadPhase).toBe('ready')
    expect(store.hasProducts).toBe(true)
    expect(store.enumMappings).toEqual({ hedge_flag: { '1': 'Speculation' } })
    expect(store.resolveTickDecimals('CME\\ES\\202503')).toBe(2)
    expect(store.resolveTickDecimals('SHFE\\ag\\2506')).toBe(0)
    expect(store.resolveTickDecimals('CME\\NQ\\202503')).toBeNull()
    expect(store.resolveTickDecimals('CME')).toBeNull()
    // The next load asks the back end's shared source again, wherever it moved meanwhile.
    invokeCommand.mockResolvedValue(snapshot)
    await store.loadProducts({ force: true })
    expect(invokeCommand).toHaveBeenLastCalledWith('get_metadata_snapshot', {
      request: { connection_id: null, cached_only: false, force: true },
      source: FakeChannel.made[1],
    })
  })

  it('shares a running load, and a forced one loads again after it', async () => {
    const store = useProductStore()
    const answers: ((value: unknown) => void)[] = []
    invokeCommand.mockImplementation(() => new Promise((resolve) => answers.push(resolve)))
    const first = store.loadProducts()
    const shared = store.loadProducts()
    const forced = store.loadProducts({ force: true })
    expect(invokeCommand).toHaveBeenCalledTimes(1)
    answers[0]!(snapshot)
    await Promise.all([first, shared])
    await vi.waitFor(() => expect(invokeCommand).toHaveBeenCalledTimes(2))
    answers[1]!({ ...snapshot, products: [] })
    await forced
    expect(store.hasProducts).toBe(false)
  })

  it('keeps the failure and the last snapshot when a load fails', async () => {
    const store = useProductStore()
    invokeCommand.mockResolvedValueOnce(snapshot)
    await store.loadProducts()
    const refusal = { errorCode: 'IN0001', errorMsg: 'no', errorAction: null }
    invokeCommand.mockRejectedValueOnce(refusal)
    await expect(store.loadProducts({ force: true })).rejects.toBe(refusal)
    expect(store.error).toEqual(refusal)
    expect(store.loadPhase).toBe('failed')
    expect(store.resolveTickDecimals('CME\\ES\\202503')).toBe(2)
  })

  it.each([
    ['came from no connection', null],
    ['came from another connection', 'c1'],
  ])(
    "once a connection's products load, a shown catalogue that %s is read again",
    async (_what, shown) => {
      const store = useProductStore()
      const none = { products: [], revision: 0, loading_complete: true }
      const other = { ...snapshot, adapter_type: 'cqg', connection_id: shown }
      invokeCommand.mockResolvedValueOnce(shown === null ? none : other)
      await store.loadProducts()
      invokeCommand.mockResolvedValue(snapshot)
      await store.loadConnectionProducts('v1', { force: true })
      await vi.waitFor(() => expect(store.loadPhase).toBe('ready'))
      const shownLoads = invokeCommand.mock.calls.filter(
        ([command, args]) =>
          command === 'get_metadata_snapshot' &&
          (args as { source?: unknown }).source !== undefined,
      )
      expect(shownLoads).toHaveLength(2)
      await vi.waitFor(() =>
        expect(store.currentSource).toEqual({ connection_id: 'v1', adapter_type: 'vkm' }),
      )
      expect(store.hasProducts).toBe(true)
    },
  )

  it("forgets a connection's load once it is no longer connected, and reads the shared source again when the views read it", async () => {
    const store = useProductStore()
    const brokers = useBrokerConnectionStore()
    const record = (id: string, status: BrokerConnectionRecord['status']) =>
      ({ connection_id: id, status }) as BrokerConnectionRecord
    brokers.connections = [record('v1', 'connected'), record('c1', 'connected')]
    invokeCommand.mockResolvedValue(snapshot)
    await store.loadProducts()
    await store.loadConnectionProducts('v1', { force: true })
    await store.loadConnectionProducts('c1', { force: true })
    await vi.waitFor(() => expect(store.loadPhase).toBe('ready'))
    const reads = () =>
      invokeCommand.mock.calls.filter(
        ([command, args]) =>
          command === 'get_metadata_snapshot' &&
          (args as { source?: unknown }).source !== undefined,
      ).length
    const before = reads()
    // Another connection goes: the shown catalogue stays as it is.
    brokers.connections = [record('v1', 'connected'), record('c1', 'disconnected')]
    await vi.waitFor(() => expect(store.connectionLoadPhases).toEqual({ v1: 'ready' }))
    expect(store.hasLoadedCatalogue('c1')).toBe(false)
    expect(store.hasLoadedCatalogue('v1')).toBe(true)
    expect(reads()).toBe(before)
    // The shown one goes: the views read the source the back end chooses now.
    invokeCommand.mockResolvedValue({ products: [], revision: 0, loading_complete: true })
    brokers.connections = [record('c1', 'disconnected')]
    await vi.waitFor(() => expect(reads()).toBe(before + 1))
    await vi.waitFor(() => expect(store.hasProducts).toBe(false))
    expect(store.currentSource).toBeNull()
    expect(store.connectionLoadPhases).toEqual({})
  })

  it("reads the shared catalogue again on the back end's notices once it has read it, one read more after a burst", async () => {
    const notices: Array<() => void> = []
    window.__OZMIRA_SHELL__!.listen = ((event: string, handler: () => void) => {
      if (event === ADAPTER_MANAGEMENT_CHANGED_EVENT) notices.push(handler)
      return () => {}
    }) as ShellBridge['listen']
    const store = useProductStore()
    const noticed = () => notices.forEach((notice) => notice())
    const reads = () => invokeCommand.mock.calls.length
    // A page that never read the catalogue reads nothing for a notice.
    noticed()
    expect(reads()).toBe(0)
    // Read while only a connection without enum tables was loaded: the codes stay codes.
    const tableless = { ...snapshot, adapter_type: 'cqg', connection_id: 'c1' }
    delete (tableless as { enum_mappings?: unknown }).enum_mappings
    invokeCommand.mockResolvedValue(tableless)
    await store.loadProducts()
    expect(store.enumMappings).toBeNull()
    // Another connection's catalogue stored (a Connect): read again, its tables shown.
    invokeCommand.mockResolvedValue(snapshot)
    noticed()
    await vi.waitFor(() => expect(store.enumMappings).toEqual(snapshot.enum_mappings))
    expect(reads()).toBe(2)
    expect(invokeCommand).toHaveBeenLastCalledWith('get_metadata_snapshot', {
      request: { connection_id: null, cached_only: false, force: false },
      source: FakeChannel.made[1],
    })
    // Notices while a read runs: that read, and one more after it that sees the last change.
    let answer!: (value: unknown) => void
    invokeCommand.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    noticed()
    noticed()
    noticed()
    expect(reads()).toBe(3)
    const last = {
      ...snapshot,
      revision: 9,
      enum_mappings: { instrument_status: { '0': 'Trading' } },
    }
    invokeCommand.mockResolvedValue(last)
    answer(tableless)
    await vi.waitFor(() => expect(store.enumMappings).toEqual(last.enum_mappings))
    expect(reads()).toBe(4)
    expect(store.loading).toBe(false)
  })
})
