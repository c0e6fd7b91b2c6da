// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { File as NodeFile } from 'node:buffer'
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
import BulkMappingDialog from './BulkMappingDialog.vue'

const product = (n: number, exchange = 'CME'): HalvoProduct => ({
  id: `${exchange}\\P${n}`,
  kind: 'future',
  mappings: [{ adapter_type: 'vkm', adapter_exchange_name: exchange, product_name: `P${n}` }],
})
const catalogOf = (products: HalvoProduct[]): HalvoContractCatalog => ({
  products,
  display_formats: { future: 'yymm', forward: 'ddmmyy' },
  legacy_contract_count: 0,
  contract_labels: {},
  contracts: [],
  sources: products.flatMap((p) =>
    p.mappings.map((m) => ({
      source: { ...m, term: '2503', native_code: `${m.product_name}H5` },
      halvo_contract_id: null,
    })),
  ),
})

describe('the bulk editor', () => {
  let bridge: FakeShellBridge
  let pinia: Pinia
  let wrapper: VueWrapper
  let served: HalvoContractCatalog

  const open = async (products: HalvoProduct[]) => {
    served = catalogOf(products)
    await useCatalogStore().load()
    wrapper = mount(BulkMappingDialog, {
      global: { plugins: [pinia, i18n] },
      attachTo: document.body,
    })
    await settle()
  }
  // Product identifiers hold a backslash, which a selector reads as an escape.
  const q = (test: string) =>
    document.body.querySelector<HTMLElement>(`[data-test="${test.replaceAll('\\', '\\\\')}"]`)
  const rowKeys = () =>
    [
      ...document.body.querySelectorAll<HTMLElement>(
        '[data-test^="row-saved:"],[data-test^="row-new:"]',
      ),
    ].map((r) => r.dataset.test?.slice('row-'.length))
  const click = async (test: string) => {
    q(test)?.click()
    await settle()
  }
  const tick = async () => {
    q('bulk-confirm')?.querySelector('input')?.click()
    await settle()
  }
  const typeFilter = async (text: string) => {
    const found = q('bulk-filter')
    const input = (
      found?.tagName === 'INPUT' ? found : found?.querySelector('input')
    ) as HTMLInputElement
    input.value = text
    input.dispatchEvent(new Event('input'))
    await settle()
  }
  const saveDisabled = () => q('bulk-save')?.hasAttribute('disabled') ?? true

  beforeEach(() => {
    setLocale('en')
    pinia = createPinia()
    setActivePinia(pinia)
    bridge = installFakeShellBridge()
    bridge.answer('get_halvo_contract_catalog', () => served)
    useAuthStore().setAuth('t-alice', { username: 'alice', traderAccs: [] })
  })
  afterEach(() => {
    wrapper.unmount()
    removeFakeShellBridge()
  })

  it('shows 25 rows a page, and a filter starts again at the first page', async () => {
    await open(Array.from({ length: 30 }, (_, i) => product(i + 1)))
    expect(rowKeys()).toHaveLength(25)
    expect(q('bulk-page')?.textContent).toBe('Page 1 of 2')
    await click('bulk-next')
    expect(rowKeys()).toEqual(Array.from({ length: 5 }, (_, i) => `saved:CME\\P${i + 26}`))
    await typeFilter('P3')
    expect(q('bulk-page')?.textContent).toBe('Page 1 of 1')
    expect(rowKeys()).toEqual(['saved:CME\\P3', 'saved:CME\\P30'])
  })

  it.each([
    ['use saved', 'row-use-saved-saved:CME\\P1', null],
    ['keep draft', 'row-keep-saved:CME\\P1', 'delete'],
  ] as const)(
    'holds an edited row the catalogue moved past until it is resolved (%s)',
    async (_, choice, sentKind) => {
      await open([product(1), product(2)])
      await click('row-delete-saved:CME\\P1')
      // Another window changed P1: the read keeps the deletion, which is now stale.
      const moved = {
        ...product(1),
        mappings: [...product(1).mappings, { ...product(1).mappings[0]!, product_name: 'X1' }],
      }
      served = catalogOf([moved, product(2)])
      await useCatalogStore().load()
      await settle()
      expect(q('row-issues-saved:CME\\P1')?.textContent?.trim()).not.toBe('')
      await tick()
      expect(saveDisabled()).toBe(true)
      await click(choice)
      await tick()
      expect(saveDisabled()).toBe(sentKind === null)
      if (sentKind === null) return
      bridge.answer('mutate_halvo_product', () => served)
      await click('bulk-save')
      expect(bridge.sent('mutate_halvo_product').map((c) => c.args)).toEqual([
        { mutation: { kind: 'batch', changes: [{ kind: sentKind, expected: moved }] } },
      ])
    },
  )

  it('keeps the draft after a refused batch and sends nothing again by itself', async () => {
    await open([product(1), product(2)])
    bridge.answer('mutate_halvo_product', () => {
      throw { errorCode: 'PC0001', errorMsg: 'x', errorAction: null, errorKey: 'PC0001.staleEdit' }
    })
    await click('row-delete-saved:CME\\P2')
    await tick()
    await click('bulk-save')
    expect(q('bulk-failure')?.textContent).toContain('Your draft is kept.')
    expect(saveDisabled()).toBe(true)
    expect(rowKeys()).toEqual(['saved:CME\\P1', 'saved:CME\\P2'])
    expect(q('row-saved:CME\\P2')?.className).toContain('deleted')
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(1)
  })

  // jsdom's File cannot be read as text; Node's can, as a web view's can.
  const choose = async (text: string) => {
    const input = q('bulk-import') as HTMLInputElement
    Object.defineProperty(input, 'files', {
      configurable: true,
      value: [new NodeFile([text], 'map.csv')],
    })
    input.dispatchEvent(new Event('change'))
    await expect
      .poll(() => q('bulk-preview') ?? q('bulk-notice'), { timeout: 5_000 })
      .not.toBeNull()
    await settle()
  }
  const header = 'halvo_product_id,product_kind,adapter_type,adapter_exchange_name,product_name\n'

  it.each([
    [
      'stages the previewed products: a known identifier replaces its draft, another is a new row',
      `${header}CME\\P1,future,cqg,CME,P1\nCME\\P9,future,vkm,CME,P9\n`,
      null,
      ['saved:CME\\P1', 'saved:CME\\P2', 'new:1'],
    ],
    [
      'refuses a file with other headers and stages nothing',
      'id,kind\nCME\\P9,future\n',
      'Use these CSV headers: halvo_product_id, product_kind, adapter_type, adapter_exchange_name, product_name.',
      ['saved:CME\\P1', 'saved:CME\\P2'],
    ],
  ])('%s', async (_, text, refusal, keys) => {
    await open([product(1), product(2)])
    await choose(text)
    expect(q('bulk-notice')?.textContent ?? null).toBe(refusal)
    expect(rowKeys()).toEqual(['saved:CME\\P1', 'saved:CME\\P2'])
    if (refusal === null) await click('bulk-stage')
    expect(rowKeys()).toEqual(keys)
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(0)
  })
})
