// The statements panel in a real Chromium page, where layout is real: a panel whose whole dock
// page is hidden (another entry of the window's menu active, the page kept mounted) takes its
// reader down and asks nothing more, though its dock group still shows it.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { record } from '@/state/config/fixtures/adapter-snapshots'
import { useAuthStore } from '@/state/auth/auth-store'
import SettlementStatementsPanel from './SettlementStatementsPanel.vue'
import { requestSettlementOpen } from './settlement-navigation'
import { sessionOf } from './testing/settlement-fixtures'

let wrapper: VueWrapper | undefined
let host: HTMLElement | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  host?.remove()
  host = undefined
  removeFakeShellBridge()
})

describe('the statements panel in Chromium', () => {
  it('takes its reader down while its dock page is hidden, and back when shown', async () => {
    setLocale('en')
    const bridge = installFakeShellBridge()
    bridge.answer('list_broker_connections', () => [
      record('ctp1', 'ctp', {
        display_name: 'Desk',
        discovered_accounts: ['investor'],
        status: 'connected',
        enabled: true,
      }),
    ])
    bridge.answer('list_trading_accounts', () => ({
      revision: 0,
      merged_accounts: [],
      accounts_by_connection: {},
    }))
    bridge.answer('get_current_window_panel_state', () => ({}))
    bridge.answer('settlement_session', () => sessionOf())
    const pinia = createPinia()
    setActivePinia(pinia)
    useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
    host = document.createElement('div')
    host.style.height = '600px'
    document.body.append(host)
    const api = {
      id: 'settlement-statements',
      isVisible: true,
      onDidVisibilityChange: () => ({ dispose() {} }),
    }
    wrapper = mount(SettlementStatementsPanel, {
      props: { params: { api, params: {} } },
      global: { plugins: [pinia, i18n] },
      attachTo: host,
    })
    await flushPromises()
    requestSettlementOpen('ctp1', 'investor')
    await expect
      .poll(() => document.querySelector('[data-test="settlement-statement"]'))
      .not.toBeNull()

    host.style.display = 'none'
    await expect.poll(() => document.querySelector('[data-test="ctp-statement-reader"]')).toBeNull()
    const asked = bridge.sent('settlement_session').length
    await new Promise((resolve) => setTimeout(resolve, 2500))
    expect(bridge.sent('settlement_session').length).toBe(asked)

    host.style.display = ''
    await expect
      .poll(() => document.querySelector('[data-test="settlement-statement"]'))
      .not.toBeNull()
    expect(bridge.sent('settlement_session').length).toBeGreaterThan(asked)
  })
})
