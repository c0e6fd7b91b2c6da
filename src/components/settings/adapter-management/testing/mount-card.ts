// Mounts the adapter card over a fake bridge for the card's tests (jsdom and the real browser):
// the signed-in user's snapshot, connection list and market-data choices answered as given.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n } from '@/i18n'
import type { AdapterManagementSnapshot, BrokerConnectionRecord } from '@/shared/events.generated'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import AdapterManagementCard from '../AdapterManagementCard.vue'

export interface CardFixture {
  snapshot: AdapterManagementSnapshot
  connections?: BrokerConnectionRecord[]
  providers?: Record<string, string>
}

export function mountCard(fixture: CardFixture, options: { attachTo?: Element } = {}) {
  const bridge: FakeShellBridge = installFakeShellBridge()
  let shown = fixture.snapshot
  bridge.answer('get_adapter_management', () => shown)
  bridge.answer('list_broker_connections', () => fixture.connections ?? [])
  bridge.answer('get_adapter_market_data_providers', () => fixture.providers ?? {})
  bridge.answer('get_product_market_data_providers', () => ({}))
  bridge.answer('list_trading_accounts', () => ({
    revision: 0,
    merged_accounts: [],
    accounts_by_connection: {},
  }))
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  const wrapper = mount(AdapterManagementCard, {
    global: { plugins: [pinia, i18n] },
    attachTo: options.attachTo ?? document.body,
  })
  return {
    bridge,
    wrapper,
    pinia,
    /** What later reads of the snapshot answer. */
    setSnapshot(next: AdapterManagementSnapshot) {
      shown = next
    },
  }
}
