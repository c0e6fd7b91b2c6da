// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { HalvoContractCatalog } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAuthStore } from '@/state/auth/auth-store'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import ProductCatalogCard from './ProductCatalogCard.vue'

const catalogWith = (legacy: number) =>
  ({
    products: [{ id: 'CME\\ES', kind: 'future', mappings: [] }],
    display_formats: { future: 'yymm', forward: 'ddmmyy' },
    legacy_contract_count: legacy,
    contract_labels: {},
    contracts: [],
    sources: [],
  }) satisfies HalvoContractCatalog

describe('the own catalogue card', () => {
  let bridge: FakeShellBridge
  let pinia: Pinia
  let wrapper: VueWrapper | undefined

  beforeEach(() => {
    setLocale('en')
    pinia = createPinia()
    setActivePinia(pinia)
    bridge = installFakeShellBridge()
    useAuthStore().setAuth('t-alice', { username: 'alice', traderAccs: [] })
  })
  afterEach(() => {
    wrapper?.unmount()
    removeFakeShellBridge()
  })

  const text = (test: string) => {
    const found = wrapper?.find(`[data-test="${test}"]`)
    return found?.exists() ? found.text() : ''
  }

  it.each([
    ['no catalogue read', null, 'The catalog is unavailable. Refresh before editing.', ''],
    ['a catalogue', catalogWith(0), '', ''],
    [
      'legacy contract mappings',
      catalogWith(3),
      '',
      '3 existing contract mappings remain read-only. Confirm a product mapping to replace overlapping mappings.',
    ],
  ])('with %s', async (_name, catalog, notice, legacy) => {
    if (catalog) {
      bridge.answer('get_halvo_contract_catalog', () => catalog)
      await useCatalogStore().load()
    }
    wrapper = mount(ProductCatalogCard, { global: { plugins: [pinia, i18n] } })
    await settle()
    expect(text('catalog-notice')).toBe(notice)
    expect(text('catalog-legacy')).toBe(legacy)
    expect(wrapper.find('[data-test="catalog-tree"]').text()).toContain(catalog ? 'CME' : '')
  })

  it('asks for recovery after a failed change until a read succeeds', async () => {
    bridge.answer('get_halvo_contract_catalog', () => catalogWith(0))
    const store = useCatalogStore()
    await store.load()
    wrapper = mount(ProductCatalogCard, { global: { plugins: [pinia, i18n] } })
    bridge.answer('get_halvo_contract_catalog', () => {
      throw { errorCode: 'PC0001', errorMsg: 'x', errorAction: null, errorKey: 'PC0001.busy' }
    })
    bridge.answer('mutate_halvo_product', () => {
      throw {
        errorCode: 'PC0001',
        errorMsg: 'x',
        errorAction: null,
        errorKey: 'PC0001.outcomeUnknown',
      }
    })
    await store
      .mutate({ kind: 'delete', expected: { id: 'CME\\ES', kind: 'future', mappings: [] } })
      .catch(() => undefined)
    await settle()
    expect(text('catalog-notice')).toBe('Refresh the catalog before making further changes.')
    bridge.answer('get_halvo_contract_catalog', () => catalogWith(0))
    await wrapper.get('[data-test="catalog-refresh"]').trigger('click')
    await settle()
    expect(text('catalog-notice')).toBe('')
  })
})
