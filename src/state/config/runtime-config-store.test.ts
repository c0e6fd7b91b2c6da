// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { RuntimeConfig } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { instance } from './fixtures/adapter-snapshots'
import { useRuntimeConfigStore } from './runtime-config-store'

let bridge: FakeShellBridge

function config(productName: string, types: string[] = []): RuntimeConfig {
  return {
    runtime_id: 'r1',
    brand: { name: 'Brand', product_name: productName, logo: 'logo.svg' },
    cqg_preload_roots: [],
    features: { strategies: { available: true }, off: { available: false } },
    adapter_instances: types.map((type, n) => instance(` ID${n} `, type)),
  }
}

beforeEach(() => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
})

afterEach(() => removeFakeShellBridge())

describe('the runtime configuration store', () => {
  it('holds a configuration read once, ids and types trimmed and lower-cased', async () => {
    bridge.answer('get_runtime_config', () => config('Halvo Pro', [' VKM ', 'Cqg', 'cqg']))
    const store = useRuntimeConfigStore()
    expect(store.productName).toBe('Ozmira Halvo')
    await Promise.all([store.load(), store.load()])
    await store.load()
    expect(bridge.sent('get_runtime_config')).toHaveLength(1)
    expect(store.manifest?.adapter_instances.map((i) => [i.connection_id, i.adapter_type])).toEqual(
      [
        ['id0', 'vkm'],
        ['id1', 'cqg'],
        ['id2', 'cqg'],
      ],
    )
    expect(store.getConfiguredAdapterTypes()).toEqual(['vkm', 'cqg'])
    expect([store.supportsStrategyContracts(), store.hasConfiguredAdapter('CTP')]).toEqual([
      true,
      false,
    ])
    expect([
      store.isFeatureEnabled('strategies'),
      store.isFeatureEnabled('off'),
      store.isFeatureEnabled('none'),
    ]).toEqual([true, false, false])
    expect([store.productName, store.brandName, store.brandLogo]).toEqual([
      'Halvo Pro',
      'Brand',
      'logo.svg',
    ])
  })

  it('keeps the last configuration on a failed read and records only the latest failure', async () => {
    bridge.answer('get_runtime_config', () => config('First'))
    const store = useRuntimeConfigStore()
    await store.load()
    bridge.answer('get_runtime_config', () => {
      throw { code: 'IN0001', errorKey: 'IN0001', message: 'unreadable configuration' }
    })
    await expect(store.load(true)).rejects.toMatchObject({ code: 'IN0001' })
    expect(store.manifest?.brand.product_name).toBe('First')
    expect(store.error).not.toBe('')
    bridge.answer('get_runtime_config', () => config('Second'))
    await store.load(true)
    expect([store.error, store.productName]).toEqual(['', 'Second'])
  })

  it('reads again on every change of the adapter instances, subscribed once', async () => {
    let n = 0
    bridge.answer('get_runtime_config', () => config(`v${++n}`))
    const store = useRuntimeConfigStore()
    await store.start()
    await store.start()
    expect(bridge.listenerCount('adapter-management-changed')).toBe(1)
    bridge.emit('adapter-management-changed', null)
    await expect.poll(() => store.productName).toBe('v2')
    store.dispose()
    expect(bridge.listenerCount('adapter-management-changed')).toBe(0)
  })
})
