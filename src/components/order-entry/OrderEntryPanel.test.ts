// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { ElInputNumber, ElOption, ElSelect } from 'element-plus'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { i18n } from '@/i18n'
import { OrderService } from '@/application/services/order_services'
import type {
  HalvoContractCatalog,
  MarketDataPrice,
  RuntimeConfig,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { useMarketDataPriceStore } from '@/state/market-data/market-data-price-store'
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

// Each choice a select lists, and whether it can be taken.
function choicesOf(wrapper: ReturnType<typeof mountTicket>, test: string) {
  const select = wrapper.findAllComponents(ElSelect).find((s) => s.attributes('data-test') === test)
  return Object.fromEntries(
    select!
      .findAllComponents(ElOption)
      .map((option) => [String(option.props('value')), option.props('disabled') !== true]),
  )
}

function numberIn(wrapper: ReturnType<typeof mountTicket>, test: string, value: number | null) {
  const input = wrapper
    .findAllComponents(ElInputNumber)
    .find((s) => s.attributes('data-test') === test)
  input!.vm.$emit('update:modelValue', value)
}

// A VKM ticket for account ONE on a future, with the algorithm order type chosen.
async function algorithmTicket(type: 'twap' | 'pov') {
  const ticket = mountTicket({ c1: 'vkm', c2: 'vkm' })
  selectIn(ticket, 'order-account', 'ONE')
  await field(ticket, 'order-instrument').setValue('SHFE\\ag\\202606')
  selectIn(ticket, 'order-type', type)
  await flushPromises()
  return ticket
}

describe('the order entry ticket’s choices and algorithm fields', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => {
    vi.restoreAllMocks()
    i18n.global.locale.value = 'en'
    document.body.innerHTML = ''
  })

  it('shows the validities and flags a connection does not take disabled', async () => {
    const ticket = mountTicket({ c1: 'ctp', c2: 'cqg' })
    selectIn(ticket, 'order-account', 'ONE')
    await flushPromises()
    expect(choicesOf(ticket, 'order-tif')).toEqual({ day: true, gtc: false, gtd: false })
    expect(choicesOf(ticket, 'order-open-close')).toEqual({
      auto: false,
      open: true,
      close: true,
      close_today: true,
      open_close: false,
      close_open: false,
    })
    expect(choicesOf(ticket, 'order-hedge-flag')).toEqual({
      speculate: true,
      hedge: false,
      arbitrage: false,
    })
    // A choice the connection does not take moved to the first it does.
    const openClose = ticket
      .findAllComponents(ElSelect)
      .find((s) => s.attributes('data-test') === 'order-open-close')
    expect(openClose!.props('modelValue')).toBe('open')
    expect(choicesOf(ticket, 'order-type')).toMatchObject({ limit: true, twap: false, pov: false })
    ticket.unmount()
  })

  it('sends a TWAP order with the fields the user changed and refuses a cleared one', async () => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendOutrightOrderRequest')
      .mockResolvedValue('op-1')
    const ticket = await algorithmTicket('twap')
    numberIn(ticket, 'order-lots', 10)
    numberIn(ticket, 'order-twap-total_time_seconds', 600)
    numberIn(ticket, 'order-twap-slice_time_seconds', null)
    await flushPromises()
    expect(ticket.find('[data-test="order-problem"]').text()).toBe('Fill in every algorithm field.')
    numberIn(ticket, 'order-twap-slice_time_seconds', 60)
    selectIn(ticket, 'order-twap-algo_type', 2 as never)
    await flushPromises()
    expect(ticket.find('[data-test="order-problem"]').exists()).toBe(false)
    await ticket.find('form').trigger('submit')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    const payload = send.mock.calls[0]![0].action.payload as Record<string, unknown>
    expect(payload).toMatchObject({
      order_type: 'twap',
      lots: 10,
      price1: 0,
      twap: { total_time_seconds: 600, slice_time_seconds: 60, algo_type: 2, fak_fill: true },
    })
    expect(payload.order_reference).toBe(payload.client_order_id)
    ticket.unmount()
  })

  it('says before Confirm that a quantity is above the most an order carries', async () => {
    const ticket = await algorithmTicket('twap')
    selectIn(ticket, 'order-type', 'limit')
    // Twenty nines, as the quantity field holds them (at most the largest safe integer).
    numberIn(ticket, 'order-lots', Number.MAX_SAFE_INTEGER)
    await flushPromises()
    const problem = () => ticket.find('[data-test="order-problem"]')
    expect(problem().text()).toBe('Enter a quantity of at most 2,147,483,647.')
    expect(ticket.find('[data-test="order-submit"]').attributes('disabled')).toBeDefined()
    i18n.global.locale.value = 'zh'
    await flushPromises()
    expect(problem().text()).toBe('请输入不大于 2,147,483,647 的数量。')
    ticket.unmount()
  })

  it('says before Confirm why a TWAP of one lot in several slices cannot go', async () => {
    const ticket = await algorithmTicket('twap')
    const problem = () => ticket.find('[data-test="order-problem"]')
    expect(problem().text()).toBe(
      'A TWAP order of one lot goes as one slice: make “Total Time (s)” equal to “Slice Time (s)”.',
    )
    expect(ticket.find('[data-test="order-submit"]').attributes('disabled')).toBeDefined()
    i18n.global.locale.value = 'zh'
    await flushPromises()
    expect(problem().text()).toBe(
      '一手的 TWAP 订单只分一个切片：请使“总时长（秒）”等于“切片时长（秒）”。',
    )
    numberIn(ticket, 'order-twap-total_time_seconds', 120)
    await flushPromises()
    expect(problem().exists()).toBe(false)
    ticket.unmount()
  })

  it('sends a POV order ending its duration after it is built', async () => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendOutrightOrderRequest')
      .mockResolvedValue('op-1')
    const ticket = await algorithmTicket('pov')
    numberIn(ticket, 'order-pov-participation', 20)
    numberIn(ticket, 'order-pov-duration', 5)
    await flushPromises()
    const before = Date.now()
    await ticket.find('form').trigger('submit')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    const [request, , options] = send.mock.calls[0]!
    const pov = (
      request.action.payload as { pov: { participation_rate: number; end_time_utc: string } }
    ).pov
    expect(pov.participation_rate).toBe(0.2)
    const end = Date.parse(pov.end_time_utc)
    expect(end).toBeGreaterThanOrEqual(Math.floor(before / 1000) * 1000 + 5 * 60_000)
    expect(end).toBeLessThanOrEqual(Date.now() + 5 * 60_000)
    // The confirmation shows the end; the order goes only while it lies ahead.
    expect(options?.confirmation?.rows?.map((r) => r.value)).toContain(pov.end_time_utc)
    expect(options?.sendable?.(end - 1)).toBe(true)
    expect(options?.sendable?.(end)).toBe(false)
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

  it('lists every flag on each leg, disabling none while no connection restricts the order', async () => {
    const ticket = mountTicket()
    await field(ticket, 'order-instrument').setValue('STRATEGY\\AGSPR\\202606')
    await flushPromises()
    const every = (values: string[]) => Object.fromEntries(values.map((v) => [v, true]))
    const flags = ['auto', 'open', 'close', 'close_today', 'open_close', 'close_open']
    const hedges = ['speculate', 'hedge', 'arbitrage']
    expect(choicesOf(ticket, 'order-open-close')).toEqual(every(flags))
    expect(choicesOf(ticket, 'order-hedge-flag')).toEqual(every(hedges))
    expect(choicesOf(ticket, 'order-tif')).toEqual(every(['day', 'gtc', 'gtd']))
    for (const leg of [0, 1]) {
      expect(choicesOf(ticket, `order-leg-open-close-${leg}`)).toEqual(every(['', ...flags]))
      expect(choicesOf(ticket, `order-leg-hedge-flag-${leg}`)).toEqual(every(['', ...hedges]))
    }
    const labels = ticket
      .findAllComponents(ElSelect)
      .find((s) => s.attributes('data-test') === 'order-leg-open-close-1')!
      .findAllComponents(ElOption)
      .map((option) => option.props('label'))
    expect(labels).toEqual([
      'As the ticket',
      'Auto',
      'Open',
      'Close',
      'Close Today',
      'Open then Close',
      'Close then Open',
    ])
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

  it('joins the bid or the ask at its price while no algorithm is chosen', async () => {
    const send = vi
      .spyOn(OrderService.prototype, 'sendOutrightOrderRequest')
      .mockResolvedValue('op-1')
    useCatalogStore().catalog = { contracts: [], products: [] } as unknown as HalvoContractCatalog
    const ticket = mountTicket()
    selectIn(ticket, 'order-account', 'ONE')
    await field(ticket, 'order-instrument').setValue(ES)
    useMarketDataPriceStore().applyPrices([
      { contract_id: ES, bid_price: 5000.25, offer_price: 5000.5 } as MarketDataPrice,
    ])
    const joinAsk = () => ticket.find('[data-test="order-join-ask"]')
    await vi.waitFor(() => expect(joinAsk().attributes('disabled')).toBeUndefined(), {
      timeout: 5000,
    })
    await joinAsk().trigger('click')
    await flushPromises()

    expect(send).toHaveBeenCalledTimes(1)
    expect(send.mock.calls[0]![0].action.payload).toMatchObject({
      order_side: 'sell',
      order_type: 'limit',
      price1: 5000.5,
      is_fixed_price: true,
      lots: 1,
    })
    selectIn(ticket, 'order-type', 'twap')
    await flushPromises()
    expect(joinAsk().exists()).toBe(false)
    ticket.unmount()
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
