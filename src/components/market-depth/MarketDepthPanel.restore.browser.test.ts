// The depth ladder restored before its instrument's connection is signed in again, in a real
// Chromium page: the account it was saved with stands while that connection offers it not yet
// (rather than giving way to another broker's account that happens to be offered), and once the
// connection is back and lists the instrument, the ladder trades through it. A file of its own:
// the page reads its window's panel states once.
import { afterEach, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElSelect } from 'element-plus'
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

const listing = (id: string, kind: string, exchange_name: string, product_name: string) => ({
  adapter_type: kind,
  connection_id: id,
  products: [{ exchange_name, product_name }],
  revision: 1,
  loading_complete: true,
})

it('keeps its saved account until its connection is back, then routes through it', async () => {
  setLocale('en')
  clearWindowBootstrapCache(false)
  setSessionWorkspaceId('Classic')
  const bridge = installFakeShellBridge()
  bridge.answer('order_snapshot', () => ({ lastSeq: 0, orders: [] }))
  bridge.answer('update_panel_ui_state', () => null)
  bridge.answer('get_adapter_market_data_providers', () => ({}))
  bridge.answer('get_product_market_data_providers', () => ({}))
  bridge.answer('get_current_window_panel_state', () => ({
    'main:market-depth:market-depth': {
      dockviewKey: 'market-depth',
      panelId: 'market-depth',
      componentName: 'dompanel',
      panelState: {
        ui: { type: 'panel', view: { instrument: 'SHFE\\rb\\202605', account: '100001' } },
      },
    },
  }))
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore(pinia).setAuth('token', { username: 'alice', traderAccs: [] })
  useRuntimeConfigStore(pinia).manifest = {
    adapter_instances: [
      { connection_id: 'vkm1', adapter_type: 'vkm' },
      { connection_id: 'ctp1', adapter_type: 'ctp' },
    ],
  } as unknown as RuntimeConfig
  // Signed in again, VKM is connected; the CTP stand-in, which lists SHFE rb, not yet.
  const accounts = useTradingAccountStore(pinia)
  accounts.accounts = ['A1']
  accounts.accountsByConnection = { vkm1: { alice: ['A1'] } }
  const catalogue = useCatalogStore(pinia)
  catalogue.catalog = {
    contracts: [],
    products: [],
    metadata_catalogues: [listing('vkm1', 'vkm', 'SHFE', 'ag')],
  } as never
  const host = document.createElement('div')
  host.dataset.layoutKey = 'market-depth'
  host.style.height = '800px'
  host.style.width = '420px'
  document.body.append(host)
  const wrapper = mount(MarketDepthPanel, {
    props: { params: { api: { id: 'market-depth' }, params: {} } },
    global: { plugins: [pinia, i18n] },
    attachTo: host,
  })
  await flushPromises()
  const selected = (test: string) =>
    wrapper
      .findAllComponents(ElSelect)
      .find((s) => s.attributes('data-test') === test)!
      .props('modelValue')
  const field = () =>
    document.querySelector<HTMLInputElement>('input[data-test="ladder-instrument"]') ??
    document.querySelector<HTMLInputElement>('[data-test="ladder-instrument"] input')!
  await expect.poll(() => field().value).toBe('SHFE\\rb\\202605')
  await expect.poll(() => selected('ladder-account')).toBe('100001')
  expect(selected('order-router')).toBe('')

  // The stand-in connected: its account and its catalogue come back.
  accounts.accounts = ['100001', 'A1']
  accounts.accountsByConnection = { vkm1: { alice: ['A1'] }, ctp1: { alice: ['100001'] } }
  catalogue.catalog = {
    contracts: [],
    products: [],
    metadata_catalogues: [
      listing('vkm1', 'vkm', 'SHFE', 'ag'),
      listing('ctp1', 'ctp', 'SHFE', 'rb'),
    ],
  } as never
  await expect.poll(() => selected('order-router')).toBe('ctp1')
  expect(selected('ladder-account')).toBe('100001')
  expect(document.querySelector('[data-test="order-router-auto"]')?.textContent?.trim()).toBe(
    'Auto linked',
  )
  wrapper.unmount()
})
