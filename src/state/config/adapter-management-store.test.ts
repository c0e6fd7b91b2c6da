// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import * as errors from '@/error'
import type { AdapterManagementMutation } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import {
  ADAPTER_MANAGEMENT_UNAVAILABLE,
  acceptsSnapshot,
  useAdapterManagementStore,
} from './adapter-management-store'
import { instance, snapshot } from './fixtures/adapter-snapshots'

let bridge: FakeShellBridge

function signIn(name = 'alice'): void {
  useAuthStore().setAuth(`token-${name}`, { username: name, traderAccs: [] })
}

/** A store holding a snapshot at `revision` with instances a, b and c. */
async function loadedStore(revision = 3) {
  const store = useAdapterManagementStore()
  const loading = store.load()
  bridge
    .pending('get_adapter_management')[0]!
    .resolve(snapshot(revision, [instance('a'), instance('b'), instance('c', 'vkm')]))
  await loading
  return store
}

function mutationArgs(index: number): AdapterManagementMutation {
  return (
    bridge.sent('mutate_adapter_management')[index]!.args as { mutation: AdapterManagementMutation }
  ).mutation
}

beforeEach(() => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  vi.spyOn(errors, 'showApiError').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  signIn()
})

afterEach(() => {
  removeFakeShellBridge()
  vi.restoreAllMocks()
})

type Pair = readonly [revision: number, runtimeRevision: number | undefined]

function held([revision, runtimeRevision]: Pair) {
  const shown = snapshot(revision)
  if (runtimeRevision === undefined) delete shown.runtime_revision
  else shown.runtime_revision = runtimeRevision
  return shown
}

describe('snapshot acceptance', () => {
  it.each<[string, Pair | null, Pair, boolean]>([
    ['no snapshot yet', null, [0, 0], true],
    ['a higher revision', [2, 9], [3, 9], true],
    ['a lower revision', [3, 0], [2, 50], false],
    ['the same revision, a higher runtime revision', [3, 4], [3, 5], true],
    ['the same revision, a lower runtime revision', [3, 4], [3, 3], false],
    ['the same pair', [3, 4], [3, 4], true],
    ['an absent runtime revision, read as 0, against 1', [3, 1], [3, undefined], false],
    ['an absent runtime revision, read as 0, against 0', [3, undefined], [3, 0], true],
  ])('%s', (_case, current, next, accepted) => {
    expect(acceptsSnapshot(current === null ? null : held(current), held(next))).toBe(accepted)
  })
})

describe('the adapter management store', () => {
  it('refuses a change of a busy id without sending it', async () => {
    const store = await loadedStore()
    const first = store.mutate({ operation: 'delete', expected_revision: 3, connection_id: 'a' })
    await expect(
      store.mutate({ operation: 'delete_many', expected_revision: 3, connection_ids: ['b', 'a'] }),
    ).rejects.toThrow(ADAPTER_MANAGEMENT_UNAVAILABLE)
    await expect(
      store.setLoaded({
        expected_revision: 3,
        adapter_type: 'cqg',
        connection_id: 'a',
        load: true,
      }),
    ).rejects.toThrow(ADAPTER_MANAGEMENT_UNAVAILABLE)
    expect(bridge.sent('mutate_adapter_management')).toHaveLength(1)
    expect(bridge.sent('set_adapter_loaded')).toHaveLength(0)
    bridge.pending('mutate_adapter_management')[0]!.resolve(snapshot(4, [instance('b')]))
    await first
    expect(store.mutatingIds.has('a')).toBe(false)
    expect(store.snapshot?.revision).toBe(4)
  })

  it('lets an unload cancel a load under way, and reports only the latest request’s failure', async () => {
    const store = await loadedStore()
    const show = vi.mocked(errors.showApiError)
    const load = store.setLoaded({
      expected_revision: 3,
      adapter_type: 'cqg',
      connection_id: 'a',
      load: true,
    })
    load.catch(() => undefined)
    const unload = store.setLoaded({
      expected_revision: 3,
      adapter_type: 'cqg',
      connection_id: 'a',
      load: false,
    })
    expect(bridge.sent('set_adapter_loaded')).toHaveLength(2)
    // A second unload while the first runs is refused: it cancels nothing.
    await expect(
      store.setLoaded({
        expected_revision: 3,
        adapter_type: 'cqg',
        connection_id: 'a',
        load: false,
      }),
    ).rejects.toThrow(ADAPTER_MANAGEMENT_UNAVAILABLE)

    const [loadCall, unloadCall] = bridge.pending('set_adapter_loaded')
    loadCall!.reject({ code: 'AM0001', errorKey: 'AM0001.cancelled', message: 'cancelled' })
    await expect(load).rejects.toBeDefined()
    expect(show).not.toHaveBeenCalled()
    expect(store.mutatingIds.has('a')).toBe(true)
    expect(store.lifecycleActions.get('a')?.load).toBe(false)

    unloadCall!.resolve(snapshot(3, [instance('a')], { runtime_revision: 2 }))
    await unload
    expect(store.mutatingIds.has('a')).toBe(false)
    expect(store.lifecycleActions.has('a')).toBe(false)
    expect(store.snapshot?.runtime_revision).toBe(2)
  })

  it('sends two flag ticks one after another, the second quoting the first reply’s revision', async () => {
    const store = await loadedStore(3)
    const first = store.setLoadOnLogin('a', true)
    const second = store.setLoadProductsOnLogin('b', true)
    // A second tick of a box whose write runs does nothing.
    await store.setLoadOnLogin('a', false)
    await settle()
    expect(bridge.sent('mutate_adapter_management')).toHaveLength(1)
    expect(mutationArgs(0)).toEqual({
      operation: 'set_load_on_login',
      expected_revision: 3,
      connection_id: 'a',
      load_on_login: true,
    })
    expect([...store.startupSavingIds].sort()).toEqual(['a', 'b'])
    bridge
      .pending('mutate_adapter_management')[0]!
      .resolve(snapshot(4, [instance('a'), instance('b')]))
    await first
    await vi.waitFor(() => expect(bridge.sent('mutate_adapter_management')).toHaveLength(2))
    expect(mutationArgs(1)).toEqual({
      operation: 'set_load_products_on_login',
      expected_revision: 4,
      connection_id: 'b',
      load_products_on_login: true,
    })
    bridge
      .pending('mutate_adapter_management')[0]!
      .resolve(snapshot(5, [instance('a'), instance('b')]))
    await second
    expect(store.startupSavingIds.size).toBe(0)
    expect(store.snapshot?.revision).toBe(5)
  })

  it('keeps the flag chain going after a failed write', async () => {
    const store = await loadedStore(3)
    const first = store.setLoadOnLogin('a', true)
    const second = store.setLoadOnLogin('b', true)
    await settle()
    bridge.pending('mutate_adapter_management')[0]!.reject({
      code: 'AM0001',
      errorKey: 'AM0001.staleEdit',
      message: 'stale',
    })
    await settle()
    // The failure emptied the snapshot and read it again; the next write waits for that read.
    expect(store.snapshot).toBeNull()
    expect(bridge.sent('mutate_adapter_management')).toHaveLength(1)
    bridge
      .pending('get_adapter_management')[0]!
      .resolve(snapshot(7, [instance('a'), instance('b')]))
    await first
    await vi.waitFor(() => expect(bridge.sent('mutate_adapter_management')).toHaveLength(2))
    expect(mutationArgs(1)).toMatchObject({ connection_id: 'b', expected_revision: 7 })
    bridge
      .pending('mutate_adapter_management')[0]!
      .resolve(snapshot(8, [instance('a'), instance('b')]))
    await second
    expect(store.snapshot?.revision).toBe(8)
  })

  it('resets at once on a sign-in change and drops what arrives later for the old one', async () => {
    const store = await loadedStore(3)
    const change = store.mutate({ operation: 'delete', expected_revision: 3, connection_id: 'a' })
    change.catch(() => undefined)
    store.setLoadOnLogin('b', true)
    const read = store.load(true)
    signIn('bob')
    // Synchronously: nothing of alice's is left.
    expect(store.snapshot).toBeNull()
    expect(store.mutatingIds.size).toBe(0)
    expect(store.startupSavingIds.size).toBe(0)
    expect(store.loading).toBe(false)

    bridge.pending('mutate_adapter_management')[0]!.resolve(snapshot(9, [instance('a')]))
    for (const call of bridge.pending('get_adapter_management')) call.resolve(snapshot(10))
    await Promise.allSettled([change, read])
    await settle()
    expect(store.snapshot).toBeNull()
    // bob's own read is shown.
    const bobs = store.load()
    bridge.pending('get_adapter_management')[0]!.resolve(snapshot(1, [instance('z')]))
    await bobs
    expect(store.snapshot?.instances.map((i) => i.connection_id)).toEqual(['z'])
  })

  it('follows both announcements once, each with a forced read', async () => {
    const store = useAdapterManagementStore()
    const started = store.start()
    store.start().catch(() => undefined)
    expect(bridge.listenerCount('adapter-management-changed')).toBe(1)
    expect(bridge.listenerCount('adapter-preferences-changed')).toBe(1)
    bridge.pending('get_adapter_management')[0]!.resolve(snapshot(1))
    await started
    for (const event of ['adapter-management-changed', 'adapter-preferences-changed']) {
      const before = bridge.sent('get_adapter_management').length
      bridge.emit(event, null)
      expect(bridge.sent('get_adapter_management')).toHaveLength(before + 1)
      // A failed read after an announcement is shown by its notification and goes no further.
      bridge.pending('get_adapter_management')[0]!.reject({ code: 'AM0001', message: 'x' })
    }
    await settle()
    store.dispose()
    expect(bridge.listenerCount('adapter-management-changed')).toBe(0)
  })

  it('removes the first subscription when the second fails', async () => {
    const listen = bridge.listen.bind(bridge)
    vi.spyOn(bridge, 'listen').mockImplementation((event, handler) => {
      if (event === 'adapter-preferences-changed') throw new Error('no such event')
      return listen(event, handler)
    })
    const store = useAdapterManagementStore()
    await expect(store.start()).rejects.toThrow('no such event')
    expect(bridge.listenerCount('adapter-management-changed')).toBe(0)
    expect(bridge.sent('get_adapter_management')).toHaveLength(0)
  })

  it('does nothing while signed out', async () => {
    const store = useAdapterManagementStore()
    useAuthStore().clearAuth()
    await store.load(true)
    await expect(
      store.mutate({ operation: 'delete', expected_revision: 0, connection_id: 'a' }),
    ).rejects.toThrow(ADAPTER_MANAGEMENT_UNAVAILABLE)
    await store.setLoadOnLogin('a', true)
    expect(bridge.commands.filter((c) => c.cmd !== 'list_trading_accounts')).toHaveLength(0)
  })
})
