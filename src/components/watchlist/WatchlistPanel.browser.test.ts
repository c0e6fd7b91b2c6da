// The watchlist's prices in a real Chromium page, through the window's one price driver and the
// subscription engine's WebAssembly module: the rows' symbols wanted under the panel's source,
// a removed row's given back, and everything released when the panel goes. The desktop program's
// side is a fake bridge that keeps each source command.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setSessionWorkspaceId } from '@/bootstrap/window'
import BaseAgGrid from '@/components/grid/BaseAgGrid.vue'
import type { GridRowAction } from '@/components/grid/grid-row-actions'
import { i18n, setLocale } from '@/i18n'
import type { MarketDataSourceReconcileDto } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import WatchlistPanel from './WatchlistPanel.vue'
import type { WatchlistRow } from './watchlist-rows'

const AG = 'SHFE\\ag\\202606'
const CU = 'SHFE\\cu\\202607'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

describe('the watchlist’s prices', () => {
  it('are wanted for its rows while they stand and given back as they go', async () => {
    setLocale('en')
    setActivePinia(createPinia())
    const bridge = installFakeShellBridge()
    setSessionWorkspaceId('ws-1')
    bridge.answer('get_current_window_panel_state', () => ({
      'main:dashboard:watchlist': {
        panelId: 'watchlist',
        dockviewKey: 'dashboard',
        componentName: 'watchlist',
        panelState: { data: { rows: [{ symbol: AG }, { symbol: CU }] } },
      },
    }))
    for (const [cmd, answer] of [
      ['md_acquire_source', '7'],
      ['md_reconcile_source', 'success'],
      ['md_release_source', 'success'],
      ['md_price_decimals_snapshot', {}],
      ['get_halvo_contract_catalog', { contracts: [], products: [] }],
      ['update_panel_data_state', null],
      ['update_panel_ui_state', null],
    ] as const)
      bridge.answer(cmd, () => answer)
    bridge.answer('monitor_snapshot', () => ({
      revision: 1,
      configRevision: 1,
      historyRevision: 0,
      retentionDays: 30,
      ready: true,
      rows: [],
      alerts: [],
      activeAlerts: [],
    }))
    const wanted = () =>
      bridge
        .sent('md_reconcile_source')
        .map((c) => [...(c.args as { dto: MarketDataSourceReconcileDto }).dto.symbols].sort())

    const host = document.createElement('div')
    host.setAttribute('data-layout-key', 'dashboard')
    host.style.cssText = 'width: 900px; height: 400px'
    document.body.appendChild(host)
    wrapper = mount(WatchlistPanel, {
      props: { params: { api: { id: 'watchlist' }, params: {} } },
      global: { plugins: [i18n] },
      attachTo: host,
    })
    await expect.poll(wanted, { timeout: 20_000 }).toContainEqual([AG, CU])
    expect(bridge.sent('md_acquire_source')[0]!.args).toEqual({
      dto: { kind: 'window', source: 'main' },
    })

    await flushPromises()
    const actions = (wrapper.findComponent(BaseAgGrid).props() as Record<string, unknown>)
      .getRowActions as (row: WatchlistRow) => GridRowAction[]
    await actions({ id: CU, symbol: CU } as WatchlistRow)
      .find((a) => a.key === 'watchlist-remove')!
      .run()
    await expect.poll(() => wanted().at(-1)).toEqual([AG])

    wrapper.unmount()
    wrapper = undefined
    await expect.poll(() => bridge.sent('md_release_source').length).toBe(1)
  })
})
