// @vitest-environment jsdom
// Every test loads the page's modules afresh: the page keeps one store of its panels' saved
// states, read once, and each test gives the panel a saved state of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import type { BrokerConnectionRecord, RuntimeConfig } from '@/shared/events.generated'
import { record } from '@/state/config/fixtures/adapter-snapshots'
import type { FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { sessionOf } from './testing/settlement-fixtures'

const PANEL_ID = 'settlement-statements'

const ctp = (
  id: string,
  name: string,
  accounts: string[],
  extra: Partial<BrokerConnectionRecord> = {},
) =>
  record(id, 'ctp', {
    display_name: name,
    discovered_accounts: accounts,
    status: 'connected',
    enabled: true,
    ...extra,
  })

const CONNECTIONS = [
  ctp('ctp1', 'ctp1', ['a1', 'a2']),
  record('vkm1', 'vkm', { discovered_accounts: ['v1'], status: 'connected', enabled: true }),
  ctp('ctp2', 'Desk', ['b1']),
]

interface Mounted {
  wrapper: VueWrapper
  bridge: FakeShellBridge
  pinia: Pinia
  /** Tells the panel whether it is the shown panel of its group. */
  setVisible(visible: boolean): void
  modules: {
    auth: typeof import('@/state/auth/auth-store')
    navigation: typeof import('./settlement-navigation')
  }
}

let mounted: Mounted | undefined

function savedState(selection: string | null) {
  return {
    [`main::${PANEL_ID}`]: {
      panelId: PANEL_ID,
      componentName: 'settlementstatements',
      panelState: { ui: { type: 'panel', view: { selection } } },
    },
  }
}

async function mountPanel(options: {
  connections?: BrokerConnectionRecord[]
  saved?: string | null
  /** Leave the saved state's read unanswered (the test answers it). */
  holdSaved?: boolean
  visible?: boolean
}): Promise<Mounted> {
  vi.resetModules()
  const { i18n, setLocale } = await import('@/i18n')
  setLocale('en')
  const shell = await import('@/shell/testing/fake-shell-bridge')
  const bridge = shell.installFakeShellBridge()
  bridge.answer('list_broker_connections', () => [...(options.connections ?? CONNECTIONS)])
  bridge.answer('list_trading_accounts', () => ({
    revision: 0,
    merged_accounts: [],
    accounts_by_connection: {},
  }))
  bridge.answer('settlement_session', () => sessionOf({ accounts: ['a1', 'a2', 'b1', 'later'] }))
  if (!options.holdSaved)
    bridge.answer('get_current_window_panel_state', () =>
      options.saved === undefined ? {} : savedState(options.saved),
    )
  const auth = await import('@/state/auth/auth-store')
  const navigation = await import('./settlement-navigation')
  const pinia = createPinia()
  setActivePinia(pinia)
  auth.useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  const listeners = new Set<(event: { isVisible: boolean }) => void>()
  const api = {
    id: PANEL_ID,
    isVisible: options.visible ?? true,
    onDidVisibilityChange: (listener: (event: { isVisible: boolean }) => void) => {
      listeners.add(listener)
      return { dispose: () => listeners.delete(listener) }
    },
  }
  const Panel = (await import('./SettlementStatementsPanel.vue')).default
  const wrapper = mount(Panel, {
    props: { params: { api, params: {} } },
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await flushPromises()
  mounted = {
    wrapper,
    bridge,
    pinia,
    setVisible: (visible) => {
      for (const listener of listeners) listener({ isVisible: visible })
    },
    modules: { auth, navigation },
  }
  return mounted
}

function readerAccount(m: Mounted): string | undefined {
  const reader = m.wrapper.find('[data-test="ctp-statement-reader"]')
  return reader.exists() ? m.wrapper.get('[data-test="settlement-account"]').text() : undefined
}

function emptyText(m: Mounted): string | undefined {
  const empty = m.wrapper.find('[data-test="settlement-empty"]')
  return empty.exists() ? empty.text() : undefined
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(() => {
  mounted?.wrapper.unmount()
  mounted = undefined
  delete window.__OZMIRA_SHELL__
  vi.restoreAllMocks()
})

describe('the settlement choices', () => {
  it('offer every account of the CTP connections, labelled by connection and account', async () => {
    const { settlementChoices } = await import('./settlement-choices')
    expect(settlementChoices(CONNECTIONS).map((choice) => [choice.value, choice.label])).toEqual([
      ['["ctp1","a1"]', 'ctp1 · a1'],
      ['["ctp1","a2"]', 'ctp1 · a2'],
      ['["ctp2","b1"]', 'Desk (ctp2) · b1'],
    ])
  })

  it.each([
    ['a CTP adapter', ['vkm', ' CTP '], true],
    ['no CTP adapter', ['vkm', 'cqg'], false],
    ['no adapters', [], false],
  ])('the sidebar offers the statements page with %s', async (_, types, offered) => {
    vi.resetModules()
    const { registerMainMenu } = await import('@/window/main/main-menu')
    const { offeredShellMenuEntries } = await import('@/window/shell/shell-menu-registry')
    const { useRuntimeConfigStore } = await import('@/state/config/runtime-config-store')
    setActivePinia(createPinia())
    registerMainMenu()
    useRuntimeConfigStore().manifest = {
      adapter_instances: types.map((adapter_type) => ({ adapter_type })),
    } as unknown as RuntimeConfig
    const keys = offeredShellMenuEntries('main').map((entry) => entry.key)
    expect(keys.includes('settlement-statements')).toBe(offered)
    expect(keys).toContain('dashboard')
  })
})

describe('the settlement statements panel', () => {
  it('restores its saved account and reads that statement only while it is shown', async () => {
    const m = await mountPanel({ saved: '["ctp2","b1"]', visible: false })
    expect(m.wrapper.find('[data-test="ctp-statement-reader"]').exists()).toBe(false)
    expect(m.bridge.sent('settlement_session')).toHaveLength(0)
    m.setVisible(true)
    await flushPromises()
    expect(readerAccount(m)).toBe('b1')
    expect(m.bridge.sent('settlement_session')[0]!.args).toEqual({
      connectionId: 'ctp2',
      decision: null,
    })
    m.setVisible(false)
    await flushPromises()
    expect(emptyText(m)).toBe('Select CTP account')
  })

  it.each([
    ['an account no longer offered', CONNECTIONS, '["ctp1","gone"]', 'Select CTP account'],
    [
      'no CTP connection',
      [CONNECTIONS[1]!],
      '["ctp1","a1"]',
      'Connect a CTP account to view its latest settlement statement.',
    ],
  ])('with %s nothing is selected', async (_, connections, saved, empty) => {
    const m = await mountPanel({ connections, saved })
    expect(readerAccount(m)).toBeUndefined()
    expect(emptyText(m)).toBe(empty)
  })

  it('restores nothing when the user signed in again before the saved state came', async () => {
    const m = await mountPanel({ holdSaved: true })
    const select = m.wrapper.get('[data-test="settlement-account-select"]')
    expect(select.find('.is-disabled').exists() || select.classes('is-disabled')).toBe(true)
    m.modules.auth.useAuthStore(m.pinia).setAuth('token-2', { username: 'alice', traderAccs: [] })
    m.bridge.pending('get_current_window_panel_state')[0]!.resolve(savedState('["ctp1","a1"]'))
    await flushPromises()
    expect(readerAccount(m)).toBeUndefined()
    expect(emptyText(m)).toBe('Select CTP account')
  })

  it('takes the shortcut’s request once its account is among the choices', async () => {
    const connections = [ctp('ctp1', 'ctp1', ['a1'])]
    const m = await mountPanel({ connections })
    m.modules.navigation.requestSettlementOpen('ctp1', 'later')
    await flushPromises()
    expect(readerAccount(m)).toBeUndefined()
    expect(m.modules.navigation.useRequestedSettlement().value).not.toBeNull()
    // The account comes with the next read of the connections.
    connections[0] = ctp('ctp1', 'ctp1', ['a1', 'later'])
    const { useBrokerConnectionStore } = await import('@/state/connection/broker-connection-store')
    await useBrokerConnectionStore(m.pinia).load()
    await flushPromises()
    expect(readerAccount(m)).toBe('later')
    expect(m.modules.navigation.useRequestedSettlement().value).toBeNull()
    // Empty ids ask for nothing.
    m.modules.navigation.requestSettlementOpen('', 'a1')
    expect(m.modules.navigation.useRequestedSettlement().value).toBeNull()
  })

  it('a new sign-in clears the choice and a pending request', async () => {
    const m = await mountPanel({ saved: '["ctp1","a2"]' })
    expect(readerAccount(m)).toBe('a2')
    m.modules.navigation.requestSettlementOpen('ctp9', 'x')
    m.modules.auth.useAuthStore(m.pinia).setAuth('token-2', { username: 'bob', traderAccs: [] })
    await flushPromises()
    expect(readerAccount(m)).toBeUndefined()
    expect(m.modules.navigation.useRequestedSettlement().value).toBeNull()
  })
})
