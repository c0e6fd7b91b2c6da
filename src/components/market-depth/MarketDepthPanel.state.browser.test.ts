// The depth ladder's own saved state in a real Chromium page: a ladder comes back with the
// instrument and account it showed before (its window following no group), over the instrument
// its pop-up was opened for, and a change of either is saved in its panel state. A file of its
// own: the page reads its window's panel states once.
import { afterEach, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import { i18n, setLocale } from '@/i18n'
import type { RuntimeConfig } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { useTradingAccountStore } from '@/state/connection/trading-account-store'
import { orderFillEventWorkerClient } from '@/workers/order-fill-event-worker-client'
import MarketDepthPanel from './MarketDepthPanel.vue'

afterEach(() => {
  document.body.innerHTML = ''
  orderFillEventWorkerClient().stop()
  removeFakeShellBridge()
  clearWindowBootstrapCache(false)
})

it('comes back with the instrument and account it showed and saves a change of them', async () => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  const bridge = installFakeShellBridge()
  bridge.answer('order_snapshot', () => ({ lastSeq: 0, orders: [] }))
  bridge.answer('update_panel_ui_state', () => null)
  bridge.answer('get_current_window_panel_state', () => ({
    'main:market-depth:market-depth': {
      dockviewKey: 'market-depth',
      panelId: 'market-depth',
      componentName: 'dompanel',
      panelState: {
        ui: { type: 'panel', view: { instrument: 'CME\\NQ\\202703', account: 'A2' } },
      },
    },
  }))
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    adapter_instances: [{ connection_id: 'cqg1', adapter_type: 'cqg' }],
  } as unknown as RuntimeConfig
  const accounts = useTradingAccountStore(pinia)
  accounts.accounts = ['A1', 'A2']
  accounts.accountsByConnection = { cqg1: { alice: ['A1', 'A2'] } }
  useCatalogStore(pinia).catalog = { contracts: [], products: [] } as never
  const host = document.createElement('div')
  host.dataset.layoutKey = 'market-depth'
  host.style.height = '800px'
  host.style.width = '420px'
  document.body.append(host)
  const wrapper = mount(MarketDepthPanel, {
    // The pop-up was opened for ES; the trader has since turned it to NQ and account A2.
    props: { params: { api: { id: 'market-depth' }, params: { contractId: 'CME\\ES\\202703' } } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  await flushPromises()
  const field = () =>
    document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
    document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
  const shownAccount = () => {
    const shown = document.querySelector('[data-test="ladder-account"] .el-select__placeholder')
    return shown?.classList.contains('is-transparent') ? '' : shown?.textContent?.trim()
  }
  await expect.poll(() => field().value).toBe('CME\\NQ\\202703')
  await expect.poll(shownAccount).toBe('A2')

  // Typed again, the instrument is saved in the panel's state a moment later.
  field().value = 'CME\\ES\\202706'
  field().dispatchEvent(new Event('input', { bubbles: true }))
  const saved = () =>
    bridge
      .sent('update_panel_ui_state')
      .map((c) => (c.args as { dto: { panelId: string; uiState: { view: unknown } } }).dto)
      .map((dto) => ({ panelId: dto.panelId, view: dto.uiState.view }))
  await expect.poll(saved, { timeout: 5000 }).toContainEqual({
    panelId: 'market-depth',
    view: { instrument: 'CME\\ES\\202706', account: 'A2' },
  })
  wrapper.unmount()
})
