// The order entry ticket in a real Chromium page, as its first view draws it: the side's labels
// can be read, also where another page loaded the radio group's styles first (they set the
// group's font size to 0, which only the radio buttons' own styles undo), and the ticket's
// controls carry the component library's styles without any other page having been opened; an
// algorithm field's long label wraps inside its own row, and no number field holds a value the
// browser would refuse to submit; a strategy leg's choices are labelled and show their values
// whole.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElSelect } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-radio-group.css'
import { i18n, setLocale } from '@/i18n'
import {
  replaceCachedStrategyContracts,
  resetStrategyContractSourceForTests,
} from '@/application/services/strategy_services/strategy_contract_source'
import OrderEntryPanel from './OrderEntryPanel.vue'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

async function mountTicket(): Promise<HTMLElement> {
  setLocale('en')
  setActivePinia(createPinia())
  const host = document.createElement('div')
  host.style.width = '480px'
  document.body.appendChild(host)
  wrapper = mount(OrderEntryPanel, {
    props: { params: { api: { id: 'order-entry' }, params: {} } },
    global: { plugins: [i18n] },
    attachTo: host,
  })
  await flushPromises()
  return host.querySelector<HTMLElement>('[data-test="order-side"]')!
}

function chooseIn(test: string, value: unknown): void {
  wrapper!
    .findAllComponents(ElSelect)
    .find((select) => select.attributes('data-test') === test)!
    .vm.$emit('update:modelValue', value)
}

describe('the order entry ticket in Chromium', () => {
  it('shows Buy and Sell as readable, visible labels', async () => {
    const group = await mountTicket()
    const labels = [...group.querySelectorAll<HTMLElement>('.el-radio-button__inner')]
    expect(labels.map((label) => label.textContent?.trim())).toEqual(['Buy', 'Sell'])
    for (const label of labels) {
      const box = label.getBoundingClientRect()
      expect(box.width, label.textContent!).toBeGreaterThan(10)
      expect(box.height, label.textContent!).toBeGreaterThan(10)
      expect(parseFloat(getComputedStyle(label).fontSize), label.textContent!).toBeGreaterThan(0)
      expect(getComputedStyle(label).visibility).toBe('visible')
      // Drawn as a button of the group, with the library's padding.
      expect(parseFloat(getComputedStyle(label).paddingLeft)).toBeGreaterThan(0)
    }
  })

  it('draws its first view with the styles of its own controls', async () => {
    const group = await mountTicket()
    const ticket = group.closest<HTMLElement>('[data-test="order-entry-panel"]')!
    // The form's label column and the drop-downs' boxes are laid out by the library's styles;
    // an unstyled page shows them as plain inline text and blocks.
    const label = ticket.querySelector<HTMLElement>('.el-form-item__label')!
    expect(getComputedStyle(label).display).toBe('flex')
    const select = ticket.querySelector<HTMLElement>(
      '[data-test="order-type"] .el-select__wrapper',
    )!
    expect(getComputedStyle(select).display).toBe('flex')
  })

  it.each(['twap', 'pov'])('lays each %s field out in a row of its own', async (type) => {
    await mountTicket()
    wrapper!
      .findAllComponents(ElSelect)
      .find((select) => select.attributes('data-test') === 'order-type')!
      .vm.$emit('update:modelValue', type)
    await flushPromises()
    const items = [
      ...document.querySelectorAll<HTMLElement>(`[data-test="order-${type}-fields"] .el-form-item`),
    ]
    expect(items.length).toBeGreaterThan(3)
    // A label that wraps stays inside its row: nothing of it is drawn over the next field.
    for (const item of items) {
      const row = item.getBoundingClientRect()
      const label = item.querySelector<HTMLElement>('.el-form-item__label')!
      const text = document.createRange()
      text.selectNodeContents(label)
      expect(text.getBoundingClientRect().bottom, label.textContent!).toBeLessThanOrEqual(
        row.bottom + 0.5,
      )
    }
  })

  // The browser checks a number field's value against its least value and step before it lets the
  // form submit, and refuses silently; the ticket's defaults and the fractions the orders take
  // must go.
  it.each([
    ['pov', {}],
    ['pov', { 'order-pov-participation': '0.5', 'order-pov-check-interval': '2.5' }],
    ['twap', { 'order-twap-total_time_seconds': '7.5', 'order-twap-slice_time_seconds': '2.5' }],
  ] as const)('lets the browser submit a %s ticket holding %j', async (type, typed) => {
    await mountTicket()
    chooseIn('order-type', type)
    await flushPromises()
    for (const [test, value] of Object.entries(typed)) {
      // The component puts a field's own attributes on its input, or on the box around it.
      const input =
        document.querySelector<HTMLInputElement>(`input[data-test="${test}"]`) ??
        document.querySelector<HTMLInputElement>(`[data-test="${test}"] input`)!
      input.value = value
      input.dispatchEvent(new Event('input', { bubbles: true }))
      input.dispatchEvent(new Event('change', { bubbles: true }))
    }
    await flushPromises()
    const form = document.querySelector<HTMLFormElement>('[data-test="order-entry-panel"] form')!
    let submitted = false
    form.addEventListener('submit', () => (submitted = true))
    form.requestSubmit()
    expect(submitted).toBe(true)
  })

  it('labels each strategy leg’s choices and shows their values whole', async () => {
    resetStrategyContractSourceForTests()
    const leg = (date: string) => ({
      exchange_name: 'SHFE',
      contract_name: 'ag',
      contract_date: date,
      lots_multiplier: 1,
    })
    replaceCachedStrategyContracts([
      {
        contract_name: 'AGSPR',
        contract_date: '202606',
        max_vol: '4',
        min_active_vol: 1,
        leg_contracts: [leg('202606'), leg('202612')],
      } as never,
    ])
    await mountTicket()
    const instrument = document.querySelector<HTMLInputElement>(
      'input[data-test="order-instrument"]',
    )!
    instrument.value = 'STRATEGY\\AGSPR\\202606'
    instrument.dispatchEvent(new Event('input', { bubbles: true }))
    await flushPromises()
    await expect.poll(() => document.querySelector('[data-test="order-leg-1"]')).not.toBeNull()
    chooseIn('order-leg-open-close-1', 'close_open')
    await flushPromises()
    for (const index of [0, 1]) {
      for (const [test, label] of [
        [`order-leg-account-${index}`, 'Account'],
        [`order-leg-open-close-${index}`, 'Open/Close'],
        [`order-leg-hedge-flag-${index}`, 'Hedge Flag'],
      ]) {
        const select = document.querySelector<HTMLElement>(`[data-test="${test}"]`)!
        // Named for the trader who reads it and for one who listens to it.
        expect(select.previousElementSibling?.textContent?.trim(), test).toBe(label)
        expect(select.querySelector('input')?.getAttribute('aria-label'), test).toContain(label)
        const shown = select.querySelector<HTMLElement>('.el-select__placeholder')!
        expect(shown.textContent?.trim(), test).toMatch(/^(As the ticket|Close then Open)$/)
        expect(shown.scrollWidth, `${test} cut: ${shown.textContent}`).toBeLessThanOrEqual(
          shown.clientWidth,
        )
      }
    }
  })
})
