// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { ElTree } from 'element-plus'
import { catalogTree, type CatalogTreeNode } from '@/application/catalog/catalog-tree'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import type { HalvoContractCatalog, Product } from '@/shared/events.generated'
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

const ag = { adapter_type: 'vkm', adapter_exchange_name: 'SHFE', product_name: 'ag' }
// vkm1's loaded products hold SHFE ag; its contracts, once looked up, make it a discovered source.
function loadedCatalogue(discovered: boolean): HalvoContractCatalog {
  return {
    ...catalogWith(0),
    sources: discovered
      ? [{ source: { ...ag, term: '202606', native_code: 'ag2606' }, halvo_contract_id: null }]
      : [],
    metadata_catalogues: [
      {
        adapter_type: 'vkm',
        connection_id: 'vkm1',
        products: [{ exchange_name: 'SHFE', product_name: 'ag', tick_size: 1 } as Product],
        revision: 1,
        loading_complete: true,
      },
    ],
  }
}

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

  // The tree's node of `label`, clicked as a user clicks it.
  async function click(label: string) {
    const find = (nodes: CatalogTreeNode[]): CatalogTreeNode | undefined =>
      nodes.map((n) => (n.label === label ? n : find(n.children ?? []))).find(Boolean)
    const node = find(catalogTree(useCatalogStore().catalog!))
    wrapper!.findComponent(ElTree).vm.$emit('node-click', node)
    await settle()
  }
  const dialogText = (test: string) =>
    document.body.querySelector(`.product-mapping [data-test="${test}"]`)?.textContent?.trim() ?? ''

  it.each([
    ['discovered since the card read the catalogue', true, ''],
    [
      'not discovered yet',
      false,
      'This adapter product has not been discovered. Open its native instrument branch, refresh the catalog, and try again.',
    ],
  ])(
    'opens a connection’s loaded product %s as a new draft holding it',
    async (_, discovered, issue) => {
      bridge.answer('get_halvo_contract_catalog', () => loadedCatalogue(false))
      await useCatalogStore().load()
      wrapper = mount(ProductCatalogCard, {
        global: { plugins: [pinia, i18n] },
        attachTo: document.body,
      })
      bridge.answer('get_halvo_contract_catalog', () => loadedCatalogue(discovered))
      await click('ag')
      const box = document.body.querySelector(
        `.product-mapping [data-test='source-${JSON.stringify(['product-source', 'vkm', 'SHFE', 'ag'])}']`,
      )
      expect(box?.classList.contains('is-checked')).toBe(true)
      expect(bridge.sent('get_halvo_contract_catalog')).toHaveLength(2)
      const id = document.body.querySelector<HTMLElement>(
        '.product-mapping [data-test="product-id"]',
      )!
      const input = (id.tagName === 'INPUT' ? id : id.querySelector('input')) as HTMLInputElement
      input.value = 'SHFE\\SILVER'
      input.dispatchEvent(new Event('input'))
      await settle()
      expect(dialogText('draft-issue')).toBe(issue)
    },
  )

  it('reads the catalogue again for no product it has discovered', async () => {
    bridge.answer('get_halvo_contract_catalog', () => loadedCatalogue(true))
    await useCatalogStore().load()
    wrapper = mount(ProductCatalogCard, { global: { plugins: [pinia, i18n] } })
    await click('ag')
    await click('CME\\ES')
    expect(bridge.sent('get_halvo_contract_catalog')).toHaveLength(1)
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
