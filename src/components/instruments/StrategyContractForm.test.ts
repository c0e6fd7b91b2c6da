// @vitest-environment jsdom
// The form as the user meets it: the catalogue's modes and products, marked cells and nothing
// emitted while a check fails, the payload once everything passes.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElSelect } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { i18n } from '@/i18n'
import type { MetadataSnapshot } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import StrategyContractForm from './StrategyContractForm.vue'
import type { StrategyContractPayload } from './strategy-contract-payload'

const SNAPSHOT = {
  adapter_type: 'vkm',
  connection_id: 'vkm1',
  revision: 1,
  loading_complete: true,
  products: [
    { exchange_name: 'CME', product_name: 'ZC' },
    { exchange_name: 'CME', product_name: 'ZS' },
  ],
  enum_mappings: { strategy_leg_contract_mode: { '0': 'Passive', '1': 'Active' } },
} as unknown as MetadataSnapshot

let bridge: FakeShellBridge
let wrapper: VueWrapper | undefined

beforeEach(() => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  bridge.answer('get_metadata_snapshot', () => SNAPSHOT)
  bridge.answer('get_contract_list', (args) => {
    const product = (args as { products: string[] }).products[0]!
    return {
      contracts_by_product: {
        [product]: [{ contract_date: '202503' }, { contract_date: '202505' }],
      },
    }
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeFakeShellBridge()
})

async function mountForm(outright: string | null = 'CME\\ZC\\202503') {
  wrapper = mount(StrategyContractForm, {
    props: { initialOutrightContract: outright, submitLabel: 'Create Strategy Contract' },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

async function type(form: VueWrapper, selector: string, value: string) {
  await form.get(selector).setValue(value)
}

// Picks `value` in the `index`th drop-down marked `test`, as a click on its option does.
async function choose(form: VueWrapper, test: string, value: string, index = 0) {
  const select = form
    .findAllComponents(ElSelect)
    .filter((found) => found.attributes('data-test') === test)[index]!
  select.vm.$emit('update:modelValue', value)
  await flushPromises()
}

async function chooseSecondLegContract(form: VueWrapper) {
  const leg = form.get('[data-test="leg-2"]')
  const product = leg.get('[data-test="leg-product"] input')
  await product.trigger('focus')
  await product.setValue('zs')
  await product.trigger('keydown', { key: 'Enter' })
  await flushPromises()
  const contract = leg.get('[data-test="leg-contract"] input')
  await contract.trigger('focus')
  await contract.setValue('202505')
  await contract.trigger('keydown', { key: 'Tab' })
}

describe('StrategyContractForm', () => {
  it('marks what is missing and emits nothing, then emits the payload once it passes', async () => {
    const form = await mountForm()
    await form.get('[data-test="strategy-form"]').trigger('submit')
    expect(form.emitted('submit')).toBeUndefined()
    expect(form.get('[data-test="form-summary"]').text()).toBe(
      'Please resolve the highlighted validation errors before submitting.',
    )
    // The fields' messages show as the component library shows them, a moment after the check.
    await expect.poll(() => form.text()).toContain('Name is required.')
    expect(form.text()).toContain('Tick must be greater than 0.')
    expect(form.get('[data-test="leg-2"] [data-test="leg-product"]').classes()).toContain(
      'is-invalid',
    )

    await type(form, '[data-test="field-contract_name"]', 'SPR')
    await expect.poll(() => form.text()).not.toContain('Name is required.')
    await type(form, '[data-test="field-contract_date"]', '202503')
    await type(form, '[data-test="field-price_formula"]', 'p1－p2')
    await type(form, '[data-test="field-tick_size"]', '0.25')
    await type(form, '[data-test="field-max_vol"]', '10')
    await chooseSecondLegContract(form)
    expect(bridge.sent('get_contract_list').map((c) => c.args)).toContainEqual({
      products: ['CME\\ZS'],
      connectionId: 'vkm1',
    })
    await form.get('[data-test="strategy-form"]').trigger('submit')
    const emitted = form.emitted('submit') as [StrategyContractPayload][]
    expect(emitted).toHaveLength(1)
    const payload = emitted[0]![0]
    expect(payload).toMatchObject({ contract_name: 'SPR', price_formula: 'p1-p2', tick_size: 0.25 })
    expect(
      payload.leg_contracts.map((leg) => [
        leg.exchange_name,
        leg.contract_name,
        leg.contract_date,
        leg.side,
        leg.mode,
      ]),
    ).toEqual([
      ['CME', 'ZC', '202503', 0, 1],
      ['CME', 'ZS', '202505', 1, 0],
    ])
  })

  it('a typed choice not taken from the list leaves the cell as it was', async () => {
    const form = await mountForm()
    const product = form.get('[data-test="leg-1"] [data-test="leg-product"] input')
    await product.trigger('focus')
    await product.setValue('NOPE')
    await product.trigger('keydown', { key: 'Enter' })
    await product.trigger('blur')
    expect((product.element as HTMLInputElement).value).toBe('CME\\ZC')
  })

  it('target quantities set the lots; two active legs block the ratio with an alert', async () => {
    const form = await mountForm()
    const quantities = form.findAll('[data-test="leg-target-quantity"]')
    await quantities[0]!.setValue('3')
    await quantities[1]!.setValue('1.5')
    expect(form.findAll('[data-test="leg-final-lots"]').map((n) => n.text())).toEqual([
      'Final Lots Multiplier: 1',
      'Final Lots Multiplier: 0.5',
    ])
    await choose(form, 'leg-mode', '1', 1)
    expect(form.get('[data-test="target-quantity-alert"]').text()).toBe(
      'Choose only one Active leg before applying a ratio.',
    )
  })

  it('refuses to remove the only leg', async () => {
    const form = await mountForm()
    await choose(form, 'leg-template', 'two-passive')
    await form.get('[data-test="remove-leg"]').trigger('click')
    expect(form.findAll('[data-test^="leg-"][class="strategy-form-leg"]')).toHaveLength(1)
    await form.get('[data-test="remove-leg"]').trigger('click')
    expect(form.get('[data-test="leg-notice"]').text()).toBe('At least one leg is required.')
    expect(form.findAll('.strategy-form-leg')).toHaveLength(1)
  })
})
