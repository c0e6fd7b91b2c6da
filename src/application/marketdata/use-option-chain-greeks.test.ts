// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import type { ShellBridge } from '@/shell'
import type { MarketDataSourceIdDto } from '@/shared/events.generated'
import { useOptionChainGreeks } from './use-option-chain-greeks'

// The commands the panel sent, in order, each as "name visible|symbols".
let calls: string[]
let refuse: (name: string, args: Record<string, unknown>) => boolean
// Resolved before each answer: a test that holds it keeps the call in flight.
let gate: Promise<void>

function describeCall(name: string, args: Record<string, unknown>): string {
  const dto = args.dto as {
    source?: MarketDataSourceIdDto
    symbols?: string[]
  } & MarketDataSourceIdDto
  const source = 'visible' in args ? dto : dto.source!
  const what = 'visible' in args ? String(args.visible) : [...(dto.symbols ?? [])].sort().join(',')
  return `${name} ${source.subId ?? '-'} ${what}`
}

beforeEach(() => {
  calls = []
  refuse = () => false
  gate = Promise.resolve()
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push(describeCall(name, args))
    await gate
    if (refuse(name, args)) throw { error_code: 'MD2003', error_msg: 'refused' }
    return { result: 'success' }
  })
  window.__OZMIRA_SHELL__ = {
    metadata: { currentWindow: { label: 'chain' } },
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

function panelSource(subId: string): MarketDataSourceIdDto {
  return { kind: 'window', source: 'chain', primaryId: 'dock', subId }
}

function mountPanel(symbols: string[], visible = true) {
  const scope = effectScope()
  const state = {
    source: ref<MarketDataSourceIdDto | null>(panelSource('p1')),
    symbols: ref<readonly string[]>(symbols),
    visible: ref(visible),
  }
  const greeks = scope.run(() => useOptionChainGreeks(state))!
  return {
    scope,
    state,
    settled: async () => {
      await nextTick()
      await greeks.settled()
    },
  }
}

describe('the option chain Greeks', () => {
  it('shows once, then sends only the symbols that left and joined', async () => {
    const panel = mountPanel(['A', 'B'])
    await panel.settled()
    panel.state.symbols.value = ['B', 'C']
    await panel.settled()
    expect(calls).toEqual([
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A,B',
      'md_greeks_unsubscribe_symbols p1 A',
      'md_greeks_subscribe_symbols p1 C',
    ])
  })

  it('hidden, empty or unmounted it hides the source and forgets its symbols', async () => {
    const panel = mountPanel(['A'])
    await panel.settled()
    panel.state.visible.value = false
    await panel.settled()
    panel.state.visible.value = true
    await panel.settled()
    panel.state.symbols.value = []
    await panel.settled()
    panel.state.symbols.value = ['A']
    await panel.settled()
    panel.scope.stop()
    await panel.settled()
    expect(calls).toEqual([
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A',
      'md_greeks_set_visibility p1 false',
      // Shown again: the whole list, since the back end released it with the hide.
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A',
      'md_greeks_set_visibility p1 false',
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A',
      'md_greeks_set_visibility p1 false',
    ])
  })

  it('leaves the old source before it serves a new one, and waits for a ready source', async () => {
    const panel = mountPanel(['A', 'B'])
    panel.state.source.value = null
    await panel.settled()
    calls = []
    panel.state.source.value = panelSource('p1')
    await panel.settled()
    panel.state.source.value = panelSource('p2')
    await panel.settled()
    expect(calls).toEqual([
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A,B',
      'md_greeks_unsubscribe_symbols p1 A,B',
      'md_greeks_set_visibility p1 false',
      'md_greeks_set_visibility p2 true',
      'md_greeks_subscribe_symbols p2 A,B',
    ])
  })

  it('sends nothing while a call of the panel is still in flight', async () => {
    let open!: () => void
    gate = new Promise((resolve) => (open = resolve))
    const panel = mountPanel(['A'])
    await nextTick()
    panel.state.symbols.value = ['A', 'B']
    await nextTick()
    await Promise.resolve()
    expect(calls).toEqual(['md_greeks_set_visibility p1 true'])
    open()
    await panel.settled()
    expect(calls).toEqual([
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A',
      'md_greeks_subscribe_symbols p1 B',
    ])
  })

  it('logs a failed subscribe and tries it again with the next change', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    refuse = (name) => name === 'md_greeks_subscribe_symbols'
    const panel = mountPanel(['A'])
    await panel.settled()
    expect(warn).toHaveBeenCalledWith('[OptionChainGreeks] subscribe failed', expect.anything())
    refuse = () => false
    panel.state.symbols.value = ['A', 'B']
    await panel.settled()
    expect(calls).toEqual([
      'md_greeks_set_visibility p1 true',
      'md_greeks_subscribe_symbols p1 A',
      'md_greeks_subscribe_symbols p1 A,B',
    ])
  })
})
