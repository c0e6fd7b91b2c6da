// @vitest-environment jsdom
// The spreader builder over the window's real strategy contract cache and a stand-in bridge: what
// it shows as lists, events and late replies arrive, and the delete it sends after confirmation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import type { GridApi } from 'ag-grid-community'
import { i18n, setLocale } from '@/i18n'
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'
import { gridWorkbookCells } from '@/application/services/file_services/grid-export'
import { readyGridApi } from '@/components/grid/testing/grid-ready'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import {
  STRATEGY_CONTRACTS_TOPIC,
  resetStrategyContractSourceForTests,
} from '@/application/services/strategy_services/strategy_contract_source'
import SpreaderBuilderPanel from './SpreaderBuilderPanel.vue'

function contract(name: string): StrategyContract {
  return {
    contract_name: name,
    contract_date: '202503',
    price_formula: 'p1',
    tick_size: 0.5,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: [],
  }
}

function list(revision: number, ...names: string[]): StrategyContractList {
  return { contracts: names.map(contract), st_group: 'G', revision }
}

let bridge: FakeShellBridge

async function mountPanel() {
  const panel = mount(SpreaderBuilderPanel, {
    props: { params: { api: { id: 'spreader-1' }, params: {} } },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  const api = await readyGridApi<{ id: string }>(panel)
  return { panel, api }
}

function names(api: GridApi<{ id: string }>): string[] {
  const out: string[] = []
  api.forEachNode((node) => out.push(node.data!.id))
  return out
}

function committed(snapshot: StrategyContractList): void {
  bridge.emit(STRATEGY_CONTRACTS_TOPIC, { kind: 'strategy-contracts-committed', snapshot })
}

function button(test: string): HTMLButtonElement {
  const found = document.querySelector<HTMLButtonElement>(`[data-test="${test}"]`)
  if (found === null) throw new Error(`no ${test}`)
  return found
}

beforeEach(() => {
  setActivePinia(createPinia())
  resetStrategyContractSourceForTests()
  bridge = installFakeShellBridge()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeShellBridge()
  document.body.innerHTML = ''
  setLocale('en')
  vi.restoreAllMocks()
})

describe('the spreader builder', () => {
  it('a list reply older than a committed event is never shown over it', async () => {
    const { panel, api } = await mountPanel()
    await vi.waitFor(() => expect(bridge.pending('strategy_contract_list')).toHaveLength(1))
    committed(list(7, 'NEW'))
    await flushPromises()
    bridge.pending('strategy_contract_list')[0]!.resolve(list(6, 'OLD'))
    await flushPromises()
    expect(names(api)).toEqual(['NEW\\202503'])
    expect(panel.get('[data-test="spreader-builder-panel"]').attributes('data-revision')).toBe('7')
    // Its export holds the tick, the volumes' minimum and the legs as numbers; the name, the
    // contract date ("202503"), the formula, the volume list and the group as texts.
    const { cells, numbers } = gridWorkbookCells(api)
    expect(cells[0]!.filter((_, column) => numbers(1, column))).toEqual(
      [
        'spreader.form.fields.tick',
        'spreader.form.fields.minActiveVol',
        'spreader.builder.legs',
      ].map((key) => i18n.global.t(key)),
    )
    panel.unmount()
  })

  it('an unknown outcome marks the list not current and stops imports until a committed list', async () => {
    const { panel, api } = await mountPanel()
    bridge.pending('strategy_contract_list')[0]!.resolve(list(2, 'A'))
    await flushPromises()
    expect(button('spreader-import').disabled).toBe(false)
    bridge.emit(STRATEGY_CONTRACTS_TOPIC, {
      kind: 'strategy-contracts-invalidated',
      snapshot: list(2, 'A'),
    })
    await flushPromises()
    expect(button('spreader-import').disabled).toBe(true)
    expect(panel.find('[data-test="spreader-not-current"]').exists()).toBe(true)
    expect(names(api)).toEqual(['A\\202503'])
    committed(list(3, 'A', 'B'))
    await flushPromises()
    expect(button('spreader-import').disabled).toBe(false)
    expect(names(api)).toEqual(['A\\202503', 'B\\202503'])
    panel.unmount()
  })

  it('deletes the checked rows in selection order at the revision shown when Delete was pressed', async () => {
    const { panel, api } = await mountPanel()
    bridge.pending('strategy_contract_list')[0]!.resolve(list(3, 'A', 'B', 'C'))
    await flushPromises()
    api.getRowNode('C\\202503')!.setSelected(true)
    api.getRowNode('A\\202503')!.setSelected(true)
    await flushPromises()
    // The panel takes the grid's selection when the grid reports it, not at once.
    await vi.waitFor(() => expect(button('spreader-delete').disabled).toBe(false))
    button('spreader-delete').click()
    await flushPromises()
    expect(document.querySelector('[data-test="spreader-delete-text"]')?.textContent).toBe(
      'Delete 2 selected Strategy Contracts and their linked monitoring rules? This cannot be undone. Alert history will be kept.',
    )
    // Another window commits while the dialog is open: the delete still names what was shown.
    committed(list(4, 'A', 'B', 'C'))
    await flushPromises()
    button('spreader-delete-ok').click()
    await flushPromises()
    const sent = bridge.pending('strategy_contract_delete')
    expect(sent).toHaveLength(1)
    expect(sent[0]!.args).toEqual({
      contracts: ['STRATEGY\\C\\202503', 'STRATEGY\\A\\202503'],
      expectedRevision: 3,
    })
    sent[0]!.resolve(list(5, 'B'))
    await flushPromises()
    expect(names(api)).toEqual(['B\\202503'])
    expect(document.body.textContent).toContain('Deleted')
    panel.unmount()
  })

  it('one checked row is named in the confirmation, and a cancel sends nothing', async () => {
    const { panel, api } = await mountPanel()
    bridge.pending('strategy_contract_list')[0]!.resolve(list(1, 'A'))
    await flushPromises()
    api.getRowNode('A\\202503')!.setSelected(true)
    await flushPromises()
    // The panel takes the grid's selection when the grid reports it, not at once.
    await vi.waitFor(() => expect(button('spreader-delete').disabled).toBe(false))
    button('spreader-delete').click()
    await flushPromises()
    expect(document.querySelector('[data-test="spreader-delete-text"]')?.textContent).toBe(
      'Delete STRATEGY\\A\\202503 and its linked monitoring rules? This cannot be undone. Alert history will be kept.',
    )
    button('spreader-delete-cancel').click()
    await flushPromises()
    expect(bridge.sent('strategy_contract_delete')).toHaveLength(0)
    panel.unmount()
  })
})
