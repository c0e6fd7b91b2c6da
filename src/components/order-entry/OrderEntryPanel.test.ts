// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { ElSelect } from 'element-plus'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { i18n } from '@/i18n'
import { OrderService } from '@/application/services/order_services'
import type { HalvoContractCatalog, RuntimeConfig } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import {
  replaceCachedStrategyContracts,
  resetStrategyContractSourceForTests,
} from '@/application/services/strategy_services/strategy_contract_source'
import { readOrderEntryUiState } from './order-entry-ui-state'
import OrderEntryPanel from './OrderEntryPanel.vue'

const ES = '["adapter","cqg","CME","ES","202503","EPH5"]'

function mountTicket(kinds: { c1: string; c2: string } = { c1: 'cqg', c2: 'cqg' }) {
  const accounts = useTradingAccountStore()
  accounts.accounts = ['BOTH', 'ONE']
  accounts.accountsByConnection = { c1: { alice: ['BOTH', 'ONE'] }, c2: { bob: ['BOTH'] } }
  useRuntimeConfigStore().manifest = {
    adapter_instances: [
      { connection_id: 'c1', adapter_type: kinds.c1 },
      { connection_id: 'c2', adapter_type: kinds.c2 },
    ],
  } as unknown as RuntimeConfig
  return mount(OrderEntryPanel, {
    props: { params: { api: { id: 'order-entry' }, params: {} } },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
}

// Element Plus puts a field's own attributes on its input, or on the box around it.
function field(wrapper: ReturnType<typeof mountTicket>, test: string) {
  const own = wrapper.find(`input[data-test="${test}"]`)
  return own.exists() ? own : wrapper.find(`[data-test="${test}"] input`)
}

function selectIn(wrapper: ReturnType<typeof mountTicket>, test: string, value: string) {
  const select = wrapper.findAllComponents(ElSelect).find((s) => s.attributes('data-test') === test)
  select!.vm.$emit('update:modelValue', value)
}

describe('the order entry ticket', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('requires a router pick for an account of two connections and sends the pick', async () => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendOutrightOrderRequest')
      .mockResolvedValue('op-1')
    const ticket = mountTicket()
    await field(ticket, 'order-instrument').setValue(ES)
    const price = field(ticket, 'order-price')
    await price.setValue('5000.25')
    await price.trigger('change')
    selectIn(ticket, 'order-account', 'BOTH')
    await flushPromises()

    expect(ticket.find('[data-test="order-problem"]').text()).toBe('Select router')
    expect(ticket.find('[data-test="order-submit"]').attributes('disabled')).toBeDefined()
    await ticket.find('form').trigger('submit')
    expect(send).not.toHaveBeenCalled()

    selectIn(ticket, 'order-router', 'c2')
    await flushPromises()
    expect(ticket.find('[data-test="order-problem"]').exists()).toBe(false)
    await ticket.find('form').trigger('submit')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    const [request, instrument, options] = send.mock.calls[0]!
    expect(request.connection_id).toBe('c2')
    expect(request.routing_account).toBe('BOTH')
    expect(request.action.payload).toMatchObject({ trader_account: 'BOTH', price1: 5000.25 })
    expect(instrument?.kind).toBe('native')
    expect(options?.auditContext).toMatchObject({ entryPoint: 'order_entry', router: 'c2' })
    ticket.unmount()
  })

  it.each([
    // A key equal to a contract id of the catalogue names that contract, which the back end
    // turns into the broker's instrument; any other key of that form stays the broker's names.
    [
      'a catalogue contract id',
      'CME\\ES\\202503',
      { kind: 'halvo', halvo_contract_id: 'CME\\ES\\202503' },
    ],
    ['a key the catalogue does not hold', 'CME\\NQ\\202503', undefined],
  ])('sends %s with the selection the catalogue gives it', async (_what, key, selection) => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendOutrightOrderRequest')
      .mockResolvedValue('op-1')
    useCatalogStore().catalog = {
      contracts: [{ id: 'CME\\ES\\202503' }],
      products: [],
    } as unknown as HalvoContractCatalog
    const ticket = mountTicket()
    await field(ticket, 'order-instrument').setValue(key)
    const price = field(ticket, 'order-price')
    await price.setValue('5000')
    await price.trigger('change')
    selectIn(ticket, 'order-account', 'ONE')
    await flushPromises()
    await ticket.find('form').trigger('submit')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    const [request, instrument] = send.mock.calls[0]!
    expect(instrument).toEqual(selection)
    const [exchange, product, term] = key.split('\\')
    expect(request.action.payload).toMatchObject({
      exchange_name: exchange,
      contract_name: product,
      contract_date: term,
    })
    ticket.unmount()
  })

  it('links the only connection of an account on its own', async () => {
    const ticket = mountTicket()
    selectIn(ticket, 'order-account', 'ONE')
    await flushPromises()
    expect(ticket.find('[data-test="order-router-auto"]').text()).toBe('Auto linked')
    ticket.unmount()
  })
})

describe('the order entry ticket’s strategy mode', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    resetStrategyContractSourceForTests()
    replaceCachedStrategyContracts([
      {
        contract_name: 'AGSPR',
        contract_date: '202606',
        max_vol: '4',
        min_active_vol: 1,
        leg_contracts: [
          {
            exchange_name: 'SHFE',
            contract_name: 'ag',
            contract_date: '202606',
            lots_multiplier: 1,
          },
          {
            exchange_name: 'SHFE',
            contract_name: 'ag',
            contract_date: '202612',
            lots_multiplier: 1,
          },
        ],
      } as never,
    ])
  })
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('sends a strategy contract of the window as a spread order with its legs', async () => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendStrategyOrderRequest')
      .mockResolvedValue(undefined)
    const ticket = mountTicket({ c1: 'vkm', c2: 'vkm' })
    selectIn(ticket, 'order-account', 'ONE')
    await field(ticket, 'order-instrument').setValue('STRATEGY\\AGSPR\\202606')
    await flushPromises()
    expect(ticket.find('[data-test="order-legs"]').text()).toContain('SHFE\\ag\\202612')
    selectIn(ticket, 'order-leg-account-1', 'BOTH')
    const price = field(ticket, 'order-price')
    await price.setValue('-8')
    await price.trigger('change')
    await flushPromises()
    await ticket.find('form').trigger('submit')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    const [request, options] = send.mock.calls[0]!
    expect(request).toMatchObject({
      connection_id: 'c1',
      action: {
        action_type: 'add',
        payload: {
          contract_name: 'AGSPR',
          trader_accounts: ['ONE', 'BOTH'],
          max_vol: [4, 4],
          price1: -8,
          order_type: 'limit',
        },
      },
    })
    expect(request).not.toHaveProperty('routing_account')
    expect(options?.auditContext).toMatchObject({ entryPoint: 'order_entry', router: 'c1' })
    ticket.unmount()
  })

  it('is withdrawn where the connection takes no strategy orders', async () => {
    const ticket = mountTicket()
    selectIn(ticket, 'order-account', 'ONE')
    await field(ticket, 'order-instrument').setValue('STRATEGY\\AGSPR\\202606')
    await flushPromises()
    expect(ticket.find('[data-test="order-mode"]').exists()).toBe(false)
    expect(ticket.find('[data-test="order-problem"]').text()).toBe(
      'This connection takes no strategy orders.',
    )
    ticket.unmount()
  })
})

describe('the order entry panel’s own display settings', () => {
  let bridge: FakeShellBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    clearWindowBootstrapCache(false)
    setSessionWorkspaceId('Classic')
    bridge = installFakeShellBridge()
    bridge.answer('update_panel_ui_state', () => null)
    bridge.answer('get_current_window_panel_state', () => ({
      'main::order-entry': {
        panelId: 'order-entry',
        componentName: 'order-entry',
        panelState: { ui: { type: 'panel', view: { showJoinActions: true } } },
      },
    }))
  })
  afterEach(() => {
    removeFakeShellBridge()
    document.body.innerHTML = ''
  })

  it.each<[unknown, boolean]>([
    [{ showJoinActions: true }, true],
    [{ showJoinActions: 'yes' }, false],
    [{}, false],
    [null, false],
  ])('reads the stored %j as %s', (view, on) => {
    expect(readOrderEntryUiState(view)).toEqual({ showJoinActions: on })
  })

  it('restores the join buttons’ switch and saves its change in the panel’s state', async () => {
    const ticket = mountTicket()
    const toggle = () => ticket.findComponent({ name: 'ElSwitch' })
    await vi.waitFor(() => expect(toggle().props('modelValue')).toBe(true))
    toggle().vm.$emit('update:modelValue', false)
    await vi.waitFor(
      () =>
        expect(
          bridge.commands
            .filter((c) => c.cmd === 'update_panel_ui_state')
            .map((c) => (c.args as { dto: { uiState: { view: unknown } } }).dto.uiState.view),
        ).toEqual([{ showJoinActions: false }]),
      { timeout: 5000 },
    )
    ticket.unmount()
  })
})
