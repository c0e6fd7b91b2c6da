// @vitest-environment jsdom
// The watchlist over the real grid and the page's own stores, with the desktop program's side
// played by a fake bridge: the rows it restores and stores, the prices it shows, the windows it
// opens and the linked group it drives.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import type { GridApi, GridOptions, RowClickedEvent } from 'ag-grid-community'
import {
  applyStrategyContractFrontendEvent,
  invalidateStrategyContractsCache,
} from '@/application/services/strategy_services/strategy_contract_source'
import { setSessionWorkspaceId } from '@/bootstrap/window'
import { gridWorkbookCells } from '@/application/services/file_services/grid-export'
import BaseAgGrid from '@/components/grid/BaseAgGrid.vue'
import type { GridRowAction } from '@/components/grid/grid-row-actions'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import ContractPicker from '@/components/instruments/ContractPicker.vue'
import { i18n, setLocale } from '@/i18n'
import type {
  MarketDataPrice,
  OpenWindowRequest,
  PanelStateDataUpdateDto,
  RuntimeConfig,
  StrategyContract,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useMarketDataPriceStore } from '@/state/market-data/market-data-price-store'
import { useWindowShellStore } from '@/window/shell/use-window-shell'
import WatchlistPanel from './WatchlistPanel.vue'
import type { WatchlistRow } from './watchlist-rows'

const AG = 'SHFE\\ag\\202606'
const CU = 'SHFE\\cu\\202607'
const SPREAD = 'STRATEGY\\ag-spread\\202606'

let bridge: FakeShellBridge
let wrapper: VueWrapper | undefined
// Each test its own panel: the page's panel state store outlives a test.
let panelId = ''
let serial = 0

const tick = (contract_id: string, bid: number, fields: Partial<MarketDataPrice> = {}) =>
  ({
    contract_id,
    bid_price: bid,
    bid_volume: 4,
    offer_price: bid + 1,
    offer_volume: 5,
    last_price: bid,
    last_price_available: true,
    last_vol: 1,
    change: 0,
    volume: 10,
    ...fields,
  }) as MarketDataPrice

beforeEach(() => {
  setLocale('en')
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  setSessionWorkspaceId('ws-1')
  panelId = `watchlist-${++serial}`
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  // The page reads its stored panels once: every test's panel is among them.
  bridge.answer('get_current_window_panel_state', () =>
    Object.fromEntries(
      Array.from({ length: 20 }, (_, i) => [
        `main:dashboard:watchlist-${i + 1}`,
        {
          panelId: `watchlist-${i + 1}`,
          dockviewKey: 'dashboard',
          componentName: 'watchlist',
          panelState: { data: { rows: [{ symbol: AG }, { symbol: SPREAD }] } },
        },
      ]),
    ),
  )
  bridge.answer('md_price_decimals_snapshot', () => ({ [AG]: 1 }))
  bridge.answer('get_halvo_contract_catalog', () => ({ contracts: [], products: [] }))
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
  bridge.answer('update_panel_data_state', () => null)
  bridge.answer('update_panel_ui_state', () => null)
  bridge.answer('leave_linked_window_state_group', () => null)
  bridge.answer('open_window', (args) => (args as { request: OpenWindowRequest }).request.label)
})

afterEach(async () => {
  wrapper?.unmount()
  wrapper = undefined
  await settle(20)
  ElNotification.closeAll()
  removeFakeShellBridge()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function open(): Promise<GridApi<WatchlistRow>> {
  const host = document.createElement('div')
  host.setAttribute('data-layout-key', 'dashboard')
  host.style.height = '400px'
  document.body.appendChild(host)
  wrapper = mount(WatchlistPanel, {
    props: { params: { api: { id: panelId }, params: {} } },
    global: { plugins: [i18n] },
    attachTo: host,
  })
  const api = await readyGridApi<WatchlistRow>(wrapper)
  await vi.waitFor(() => expect(shown(api, 'symbol')).toEqual([AG, SPREAD]))
  return api
}

function shown(api: GridApi<WatchlistRow>, colId: string): string[] {
  const values: string[] = []
  api.forEachNode((node) =>
    values.push(String(api.getCellValue({ rowNode: node, colKey: colId, useFormatter: true }))),
  )
  return values
}

const storedRows = () =>
  bridge
    .sent('update_panel_data_state')
    .map((c) => (c.args as { dto: PanelStateDataUpdateDto }).dto)
    .filter((dto) => dto.panelId === panelId)
    .map((dto) => dto.dataState?.rows?.map((row: { symbol: string }) => row.symbol))

// What the panel hands its grid (the grid component is generic over its rows).
const gridProp = (name: string) =>
  (wrapper!.findComponent(BaseAgGrid).props() as Record<string, unknown>)[name]

function actionsOf(symbol: string): GridRowAction[] {
  const actions = gridProp('getRowActions') as (row: WatchlistRow) => GridRowAction[]
  return actions({ id: symbol, symbol } as WatchlistRow)
}

async function run(symbol: string, key: string): Promise<void> {
  const action = actionsOf(symbol).find((a) => a.key === key)
  if (!action) throw new Error(`no ${key} for ${symbol}: ${actionsOf(symbol).map((a) => a.key)}`)
  await action.run()
  await settle(20)
}

const opened = () =>
  bridge.sent('open_window').map((c) => (c.args as { request: OpenWindowRequest }).request)

describe('the watchlist', () => {
  it('restores its rows and shows their prices, redrawing only the rows whose tick changed', async () => {
    const api = await open()
    const prices = useMarketDataPriceStore()
    prices.applyPrices([tick(AG, 7800, { instrument_status_value: 2 })])
    await vi.waitFor(() => expect(shown(api, 'bid')).toEqual(['7800.0', '']))
    expect(shown(api, 'ask')).toEqual(['7801.0', ''])
    expect(shown(api, 'bidSize')).toEqual(['4', ''])
    expect(shown(api, 'status')).toEqual(['2', ''])
    // Its export holds the prices and sizes as numbers, the instrument and its status as texts.
    const { cells, numbers } = gridWorkbookCells(api)
    expect(cells[0]!.filter((_, column) => numbers(1, column))).toEqual([
      'Bid Size',
      'Bid',
      'Ask',
      'Ask Size',
      'Last',
      'Last Size',
      'Change',
      'Volume',
    ])

    const transactions = vi.spyOn(api, 'applyTransactionAsync')
    prices.applyPrices([tick(CU, 60000)])
    await settle(20)
    expect(transactions).not.toHaveBeenCalled()
    prices.applyPrices([tick(AG, 7802)])
    await vi.waitFor(() => expect(shown(api, 'bid')).toEqual(['7802.0', '']))
    expect(transactions.mock.calls.map(([t]) => t.update?.map((row) => row.symbol))).toEqual([[AG]])
    // Decimals seen later redraw the prices already shown.
    prices.applyDecimals({ contract_id: AG, price_decimals: 2 })
    await vi.waitFor(() => expect(shown(api, 'bid')).toEqual(['7802.00', '']))
  })

  it('adds an instrument once, refuses a text that names none, and removes rows, storing each change', async () => {
    const api = await open()
    const picker = wrapper!.findComponent(ContractPicker)
    picker.vm.$emit('update:modelValue', ` ${CU} `)
    await vi.waitFor(() => expect(shown(api, 'symbol')).toEqual([AG, SPREAD, CU]))
    picker.vm.$emit('update:modelValue', AG)
    picker.vm.$emit('update:modelValue', 'SHFE\\cu')
    await settle(20)
    expect(wrapper!.find('[data-test="watchlist-invalid"]').exists()).toBe(true)
    await run(SPREAD, 'watchlist-remove')
    await vi.waitFor(() => expect(shown(api, 'symbol')).toEqual([AG, CU]))
    expect(storedRows()).toEqual([
      [AG, SPREAD, CU],
      [AG, CU],
    ])
  })

  it('keeps a renamed strategy contract’s row on its new key', async () => {
    const api = await open()
    const contract = { contract_name: 'ag-calendar', contract_date: '202606' } as StrategyContract
    applyStrategyContractFrontendEvent({
      kind: 'strategy-contracts-committed',
      snapshot: { contracts: [contract], st_group: null, revision: 3 },
      rename: { old_key: SPREAD, new_key: 'STRATEGY\\ag-calendar\\202606' },
    })
    await vi.waitFor(() =>
      expect(shown(api, 'symbol')).toEqual([AG, 'STRATEGY\\ag-calendar\\202606']),
    )
    expect(storedRows()).toEqual([[AG, 'STRATEGY\\ag-calendar\\202606']])
  })

  it('opens market depth for the selected rows, else the row touched last, else without an instrument, in the window’s linked group', async () => {
    useWindowShellStore().setLinkedGroupId('group-a')
    bridge.answer('join_linked_window_state_group', () => ({ groupId: 'group-a', version: 0 }))
    const api = await open()
    // Pressed once the previous opening has finished (the button is disabled while one runs).
    const depth = async () => {
      const button = wrapper!.find('[data-test="watchlist-market-depth"]')
      await vi.waitFor(() => expect(button.attributes('disabled')).toBeUndefined())
      await button.trigger('click')
    }
    await depth()
    await vi.waitFor(() => expect(opened()).toHaveLength(1))
    expect(opened()[0]!.dockviewPanels?.['market-depth']?.[0]?.params ?? null).toBeNull()
    expect(opened()[0]!.windowShellLayout?.linkedGroupId).toBe('group-a')

    api.forEachNode((node) => node.setSelected(true))
    // The selection counts once the panel has taken it (its Remove button then offers it).
    const removable = () => wrapper!.find('[data-test="watchlist-remove"]').attributes('disabled')
    await vi.waitFor(() => expect(removable()).toBeUndefined())
    await depth()
    await vi.waitFor(() => expect(opened()).toHaveLength(3))
    expect(opened().map((r) => r.title)).toEqual([
      'Market Depth',
      `Market Depth - ${AG}`,
      `Market Depth - ${SPREAD}`,
    ])
    expect(opened()[1]!.dockviewPanels?.['market-depth']?.[0]?.params).toEqual({ contractId: AG })

    api.deselectAll()
    await vi.waitFor(() => expect(removable()).toBeDefined())
    wrapper!.findComponent(ContractPicker).vm.$emit('update:modelValue', CU)
    await settle(20)
    await depth()
    await vi.waitFor(() => expect(opened()).toHaveLength(4))
    expect(opened()[3]!.title).toBe(`Market Depth - ${CU}`)
    expect(opened()[3]!.url).toBe('/popup?layoutKey=market-depth')
  })

  it('makes a clicked row’s instrument its linked group’s', async () => {
    useWindowShellStore().setLinkedGroupId('group-a')
    bridge.answer('join_linked_window_state_group', () => ({
      groupId: 'group-a',
      version: 3,
      selectedInstrument: CU,
      selectedAccount: 'A1',
      updatedByWindowLabel: 'other',
    }))
    bridge.answer('update_linked_window_state', () => ({
      groupId: 'group-a',
      version: 4,
      selectedInstrument: SPREAD,
      selectedAccount: 'A1',
      updatedByWindowLabel: 'main',
    }))
    await open()
    // jsdom lays nothing out, so the grid draws no rows to click: the grid's own click event.
    const options = gridProp('gridOptions') as GridOptions<WatchlistRow>
    options.onRowClicked!({ data: { id: SPREAD, symbol: SPREAD } } as RowClickedEvent<WatchlistRow>)
    await vi.waitFor(() => expect(bridge.sent('update_linked_window_state')).toHaveLength(1))
    expect(bridge.sent('update_linked_window_state')[0]!.args).toMatchObject({
      req: { groupId: 'group-a', patch: { selectedInstrument: SPREAD } },
    })
  })

  it('edits a strategy row’s contract, and says so when the contract is gone', async () => {
    useRuntimeConfigStore().manifest = {
      adapter_instances: [{ adapter_type: 'vkm' }],
    } as unknown as RuntimeConfig
    let contracts: StrategyContract[] = []
    let revision = 10
    bridge.answer('strategy_contract_list', () => ({
      contracts,
      st_group: null,
      revision: revision++,
    }))
    await open()
    await run(SPREAD, 'watchlist-edit-strategy')
    expect(opened()).toEqual([])
    expect(document.body.textContent).toContain('Strategy contract no longer exists.')

    contracts = [{ contract_name: 'ag-spread', contract_date: '202606' } as StrategyContract]
    invalidateStrategyContractsCache()
    await run(SPREAD, 'watchlist-edit-strategy')
    expect(opened().map((r) => r.url)).toEqual([
      '/strategy-contract-editor?mode=edit&contractName=ag-spread&contractDate=202606',
    ])
    await run(AG, 'watchlist-new-strategy')
    expect(opened()[1]!.url).toBe(
      `/strategy-contract-editor?mode=create&outright=${encodeURIComponent(AG)}`,
    )
  })
})
