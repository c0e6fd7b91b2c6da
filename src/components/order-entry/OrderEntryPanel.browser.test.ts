// The order entry ticket in a real Chromium page, as its first view draws it: the side's labels
// can be read, also where another page loaded the radio group's styles first (they set the
// group's font size to 0, which only the radio buttons' own styles undo), and the ticket's
// controls carry the component library's styles without any other page having been opened; an
// algorithm field's long label wraps inside its own row.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElSelect } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-radio-group.css'
import { i18n, setLocale } from '@/i18n'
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
})
