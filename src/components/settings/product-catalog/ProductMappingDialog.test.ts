// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { HalvoContractCatalog, HalvoProduct } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import ProductMappingDialog from './ProductMappingDialog.vue'

const es: HalvoProduct = {
  id: 'CME\\ES',
  kind: 'future',
  mappings: [{ adapter_type: 'vkm', adapter_exchange_name: 'CME', product_name: 'ES' }],
}
const ep = { adapter_type: 'cqg', adapter_exchange_name: 'CME', product_name: 'EP' }
const catalog = {
  products: [es],
  display_formats: { future: 'yymm', forward: 'ddmmyy' },
  legacy_contract_count: 0,
  contract_labels: {},
  contracts: [],
  sources: [{ source: { ...ep, term: '2503', native_code: 'EPH5' }, halvo_contract_id: null }],
} satisfies HalvoContractCatalog

describe('the single-product editor', () => {
  let bridge: FakeShellBridge
  let pinia: Pinia
  let wrapper: VueWrapper

  beforeEach(async () => {
    setLocale('en')
    pinia = createPinia()
    setActivePinia(pinia)
    bridge = installFakeShellBridge()
    bridge.answer('get_halvo_contract_catalog', () => catalog)
    useAuthStore().setAuth('t-alice', { username: 'alice', traderAccs: [] })
    await useCatalogStore().load()
  })
  afterEach(() => {
    wrapper.unmount()
    removeFakeShellBridge()
  })

  const open = async (saved: HalvoProduct | null) => {
    wrapper = mount(ProductMappingDialog, {
      props: { saved, source: saved ? null : ep },
      global: { plugins: [pinia, i18n] },
      attachTo: document.body,
    })
    await settle()
  }
  const body = () => document.body
  const q = (test: string) => body().querySelector<HTMLElement>(`[data-test="${test}"]`)
  // The element the attribute landed on, or the input inside it.
  const inputOf = (test: string) => {
    const found = q(test)
    return (found?.tagName === 'INPUT' ? found : found?.querySelector('input')) as HTMLInputElement
  }
  const typeId = async (id: string) => {
    const input = inputOf('product-id')
    input.value = id
    input.dispatchEvent(new Event('input'))
    await settle()
  }
  const tick = async (test: string) => {
    inputOf(test).click()
    await settle()
  }
  const saveDisabled = () => q('save')?.hasAttribute('disabled') ?? true

  it('checks the draft before anything is sent, and asks for the confirmation again on a change', async () => {
    await open(null)
    await typeId('CME\\ES')
    expect(q('draft-issue')?.textContent).toBe(
      'A Halvo product with this identifier already exists.',
    )
    await typeId('CME\\EP')
    expect(q('draft-issue')).toBeNull()
    expect(saveDisabled()).toBe(true)
    await tick('confirm')
    expect(saveDisabled()).toBe(false)
    await typeId('CME\\E2')
    expect(saveDisabled()).toBe(true)
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(0)
  })

  it('sends the create once, and after a failure is blocked until the saved record is read', async () => {
    bridge.answer('mutate_halvo_product', () => {
      throw { errorCode: 'PC0001', errorMsg: 'x', errorAction: null, errorKey: 'PC0001.staleEdit' }
    })
    await open(null)
    await typeId('CME\\EP')
    await tick('confirm')
    q('save')?.click()
    await settle()
    expect(bridge.sent('mutate_halvo_product').map((c) => c.args)).toEqual([
      { mutation: { kind: 'create', product: { id: 'CME\\EP', kind: 'future', mappings: [ep] } } },
    ])
    expect(q('blocked')?.textContent).toBe(
      'The edit was not confirmed. Reload the saved record and review it before submitting again.',
    )
    await tick('confirm')
    expect(saveDisabled()).toBe(true)
    q('reload')?.click()
    await settle()
    expect(q('blocked')).toBeNull()
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(1)
  })

  it('keeps the identifier and kind of a saved product', async () => {
    await open(es)
    expect(inputOf('product-id').disabled).toBe(true)
  })
})
