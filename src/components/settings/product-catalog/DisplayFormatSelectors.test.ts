// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElSelect } from 'element-plus'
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
import DisplayFormatSelectors from './DisplayFormatSelectors.vue'

const catalog = {
  products: [],
  display_formats: { future: 'yymm', forward: 'ddmmyy' },
  legacy_contract_count: 0,
  contract_labels: {},
  contracts: [],
  sources: [],
} satisfies HalvoContractCatalog

describe('the display-format selectors', () => {
  let bridge: FakeShellBridge
  let wrapper: VueWrapper | undefined

  beforeEach(async () => {
    setLocale('en')
    const pinia = createPinia()
    setActivePinia(pinia)
    bridge = installFakeShellBridge()
    bridge.answer('get_halvo_contract_catalog', () => catalog)
    useAuthStore().setAuth('t-alice', { username: 'alice', traderAccs: [] })
    await useCatalogStore().load()
    wrapper = mount(DisplayFormatSelectors, { global: { plugins: [pinia, i18n] } })
  })
  afterEach(() => {
    wrapper?.unmount()
    removeFakeShellBridge()
  })

  function choose(which: 'future' | 'forward', value: string): void {
    const select = wrapper!
      .findAllComponents(ElSelect)
      .find((s) => s.attributes('data-test') === `display-format-${which}`)
    select!.vm.$emit('update:modelValue', value)
  }

  it.each([
    ['the shown futures format', 'future', 'yymm', []],
    ['the shown forwards format', 'forward', 'ddmmyy', []],
    [
      'the other futures format',
      'future',
      'mmyy',
      [
        {
          kind: 'set_display_formats',
          expected: catalog.display_formats,
          formats: { future: 'mmyy', forward: 'ddmmyy' },
        },
      ],
    ],
    [
      'the other forwards format',
      'forward',
      'yymmdd',
      [
        {
          kind: 'set_display_formats',
          expected: catalog.display_formats,
          formats: { future: 'yymm', forward: 'yymmdd' },
        },
      ],
    ],
  ] as const)('choosing %s', async (_name, which, value, sent) => {
    choose(which, value)
    await settle()
    expect(
      bridge.sent('mutate_halvo_product').map((c) => (c.args as { mutation: unknown }).mutation),
    ).toEqual(sent)
  })

  it('sends nothing while a change is being saved', async () => {
    choose('future', 'mmyy')
    await settle()
    choose('forward', 'yymmdd')
    await settle()
    expect(bridge.sent('mutate_halvo_product')).toHaveLength(1)
  })
})
