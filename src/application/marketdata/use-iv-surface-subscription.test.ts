// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import type { ShellBridge } from '@/shell'
import type { MarketDataSourceIdDto } from '@/shared/events.generated'
import { parseSurfaceKey, useIvSurfaceSubscription } from './use-iv-surface-subscription'

// The commands the panel sent, in order: "visibility true|false", "subscribe EX\P\kind", ...
let calls: string[]
let refuse: (name: string) => boolean

beforeEach(() => {
  calls = []
  refuse = () => false
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    const dto = args.dto as { items?: { exchange: string; product: string; optionKind: string }[] }
    if (name === 'md_surface_set_visibility') calls.push(`visibility ${String(args.visible)}`)
    else {
      const item = dto.items![0]!
      const verb = name === 'md_surface_subscribe_symbols' ? 'subscribe' : 'unsubscribe'
      calls.push(`${verb} ${item.exchange}\\${item.product}\\${item.optionKind}`)
    }
    if (refuse(name)) throw { error_code: 'MD2003', error_msg: 'refused' }
    return { result: 'success' }
  })
  window.__OZMIRA_SHELL__ = {
    metadata: { currentWindow: { label: 'surface' } },
    invoke: invoke as unknown as ShellBridge['invoke'],
    listen: vi.fn(),
    Channel: class {
      onmessage = () => {}
      close() {}
    },
  } as unknown as ShellBridge
})

afterEach(() => {
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

function mountPanel(selection: string | null, visible = true) {
  const scope = effectScope()
  const state = {
    source: ref<MarketDataSourceIdDto | null>({
      kind: 'window',
      source: 'surface',
      primaryId: 'dock',
      subId: 'p1',
    }),
    selection: ref<string | null>(selection),
    visible: ref(visible),
  }
  const surface = scope.run(() => useIvSurfaceSubscription(state))!
  return {
    scope,
    state,
    settled: async () => {
      await nextTick()
      await surface.settled()
    },
  }
}

describe('the IV surface subscription', () => {
  it('sends the visibility first, then the old product kind out and the new one in', async () => {
    const panel = mountPanel('EX\\P\\call')
    await panel.settled()
    panel.state.selection.value = 'EX\\P\\put'
    await panel.settled()
    panel.state.visible.value = false
    await panel.settled()
    panel.state.visible.value = true
    await panel.settled()
    panel.scope.stop()
    await panel.settled()
    expect(calls).toEqual([
      'visibility true',
      'subscribe EX\\P\\call',
      'visibility true',
      'unsubscribe EX\\P\\call',
      'subscribe EX\\P\\put',
      'visibility false',
      'unsubscribe EX\\P\\put',
      'visibility true',
      'subscribe EX\\P\\put',
      'unsubscribe EX\\P\\put',
      'visibility false',
    ])
  })

  it('logs a failure and keeps the previous selection', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const panel = mountPanel('EX\\P\\call')
    await panel.settled()
    refuse = (name) => name === 'md_surface_unsubscribe_symbols'
    panel.state.selection.value = 'EX\\P\\put'
    await panel.settled()
    expect(warn).toHaveBeenCalledWith('[IvSurfacePanel] unsubscribe failed', expect.anything())
    refuse = (name) => name === 'md_surface_subscribe_symbols'
    panel.state.selection.value = 'EX\\Q\\call'
    await panel.settled()
    expect(warn).toHaveBeenCalledWith('[IvSurfacePanel] subscribe failed', expect.anything())
    expect(calls).toEqual([
      'visibility true',
      'subscribe EX\\P\\call',
      'visibility true',
      'unsubscribe EX\\P\\call', // refused: the call stays, the put is not subscribed
      'visibility true',
      'unsubscribe EX\\P\\call',
      'subscribe EX\\Q\\call', // refused
    ])
  })

  it('reads only keys of three pieces ending in call or put', () => {
    expect(parseSurfaceKey('SHFE\\ag\\call')).toEqual({
      exchange: 'SHFE',
      product: 'ag',
      optionKind: 'call',
    })
    for (const key of ['SHFE\\ag', 'SHFE\\ag\\call\\x', 'SHFE\\ag\\future', '\\ag\\put', null])
      expect(parseSurfaceKey(key)).toBeNull()
  })
})
