// The strategy contract form in a real Chromium page, as the editor's window draws it with nothing
// else loaded: its fields, drop-downs and buttons carry the component library's styles, and every
// control of a leg is labelled with its field's name.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import { i18n, setLocale } from '@/i18n'
import type { MetadataSnapshot } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import StrategyContractForm from './StrategyContractForm.vue'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

async function mountForm(): Promise<HTMLElement> {
  setLocale('en')
  setActivePinia(createPinia())
  const bridge = installFakeShellBridge()
  bridge.answer(
    'get_metadata_snapshot',
    () =>
      ({
        adapter_type: 'vkm',
        connection_id: 'vkm1',
        revision: 1,
        loading_complete: true,
        products: [{ exchange_name: 'SHFE', product_name: 'ag' }],
      }) as unknown as MetadataSnapshot,
  )
  bridge.answer('get_contract_list', () => ({
    contracts_by_product: { 'SHFE\\ag': [{ contract_date: '202606' }] },
  }))
  const host = document.createElement('div')
  host.style.width = '1200px'
  document.body.appendChild(host)
  wrapper = mount(StrategyContractForm, {
    props: { initialOutrightContract: 'SHFE\\ag\\202606', submitLabel: 'Create Strategy Contract' },
    global: { plugins: [i18n] },
    attachTo: host,
  })
  await flushPromises()
  return host.querySelector<HTMLElement>('[data-test="strategy-form"]')!
}

describe('the strategy contract form in Chromium', () => {
  it('draws its fields, drop-downs and buttons with the component library', async () => {
    const form = await mountForm()
    // An unstyled page shows the labels as plain inline text, the boxes as the browser's own.
    const item = form.querySelector<HTMLElement>('.el-form-item')!
    expect(parseFloat(getComputedStyle(item).marginBottom)).toBeGreaterThan(0)
    const label = item.querySelector<HTMLElement>('.el-form-item__label')!
    expect(getComputedStyle(label).display).toBe('block')
    expect(parseFloat(getComputedStyle(label).marginBottom)).toBeGreaterThan(0)
    const name = form.querySelector<HTMLElement>('[data-test="field-contract_name"]')!
    const box = name.closest<HTMLElement>('.el-input__wrapper')!
    expect(getComputedStyle(box).display).toBe('flex')
    expect(getComputedStyle(name).borderStyle).toBe('none')
    const side = form.querySelector<HTMLElement>('[data-test="leg-side"] .el-select__wrapper')!
    expect(getComputedStyle(side).display).toBe('flex')
    const submit = form.querySelector<HTMLElement>('[data-test="strategy-form-submit"]')!
    expect(submit.classList).toContain('el-button--primary')
    expect(parseFloat(getComputedStyle(submit).paddingLeft)).toBeGreaterThan(0)
    expect(getComputedStyle(submit).backgroundColor).not.toBe('rgba(0, 0, 0, 0)')
  })

  it('labels every control of a leg with its field', async () => {
    const form = await mountForm()
    for (const leg of form.querySelectorAll<HTMLElement>('.strategy-form-leg')) {
      const labels = [...leg.querySelectorAll<HTMLElement>('.el-form-item__label')].map((e) =>
        e.textContent?.trim(),
      )
      expect(labels).toEqual(['Product', 'Contract', 'Side', 'Mode', 'Target quantities'])
      // Each label names the box beside it.
      const product = leg.querySelector('[data-test="leg-product"]')!
      expect(
        product.closest('.el-form-item')?.querySelector('.el-form-item__label')?.textContent,
      ).toBe('Product')
      const contract = leg.querySelector('[data-test="leg-contract"]')!
      expect(
        contract.closest('.el-form-item')?.querySelector('.el-form-item__label')?.textContent,
      ).toBe('Contract')
      for (const text of labels) {
        const shown = [...leg.querySelectorAll<HTMLElement>('.el-form-item__label')].find(
          (e) => e.textContent?.trim() === text,
        )!
        expect(shown.getBoundingClientRect().width, text).toBeGreaterThan(10)
      }
    }
    const first = form.querySelector('[data-test="leg-1"] [data-test="leg-contract"] input')
    expect((first as HTMLInputElement).value).toBe('SHFE\\ag\\202606')
  })
})
