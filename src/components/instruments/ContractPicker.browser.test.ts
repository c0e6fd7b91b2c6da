// The contract picker in a real Chromium page, typed into as a person types: the window's own
// contracts show at once, the back end is asked once the typing pauses (only from two characters
// on, trimmed and upper-cased, for at most 100), its hits follow the local ones, and a reply for
// an older pattern never replaces the newer one's.
import { afterEach, describe, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { createApp, h, ref, type App } from 'vue'
import { createPinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import type { ContractSearchItemDto } from '@/shared/events.generated'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useProductStore } from '@/state/products/product-store'
import ContractPicker from './ContractPicker.vue'

let app: App | undefined
afterEach(() => {
  app?.unmount()
  app = undefined
  removeFakeShellBridge()
  document.body.innerHTML = ''
})

function hit(id: string): ContractSearchItemDto {
  const [exchange, product, date] = id.split('\\')
  return {
    contract_id: id,
    product_code: `${exchange}\\${product}`,
    contract_date: date!,
    contract_term: null,
    c_p: null,
    strike_price: null,
    expiry_date: null,
  }
}

const offered = () =>
  [...document.querySelectorAll('.el-select-dropdown__item')].map((e) => e.textContent?.trim())

describe('the contract picker in Chromium', () => {
  it('shows the local matches at once, then the search of the newest pattern merged after them', async () => {
    setLocale('en')
    const bridge = installFakeShellBridge()
    const pinia = createPinia()
    const model = ref('')
    const root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp({
      render: () =>
        h(ContractPicker, {
          modelValue: model.value,
          'onUpdate:modelValue': (value: string) => (model.value = value),
        }),
    })
    app.use(pinia)
    app.use(i18n)
    useProductStore(pinia).contractsByProduct['SHFE\\AG'] = [
      { contract_date: '2606', tick_size: 1 } as never,
    ]
    app.mount(root)
    const input = document.querySelector<HTMLInputElement>('[data-test="contract-picker"] input')!
    await userEvent.click(input)

    // One character: the local match only, the back end not asked.
    await userEvent.type(input, 'a')
    await expect.poll(offered).toContain('SHFE\\AG\\2606')
    await new Promise((resolve) => setTimeout(resolve, 400))
    expect(bridge.sent('search_contracts')).toHaveLength(0)

    // Two: asked for the trimmed, upper-cased pattern; a third before the answer asks again.
    await userEvent.type(input, 'g ')
    await expect.poll(() => bridge.sent('search_contracts').length).toBe(1)
    await userEvent.type(input, '2')
    await expect.poll(() => bridge.sent('search_contracts').length).toBe(2)
    const [older, newer] = bridge.sent('search_contracts')
    expect([older!.args, newer!.args]).toEqual([
      { req: { query: 'AG', product_code: null, limit: 100 } },
      { req: { query: 'AG 2', product_code: null, limit: 100 } },
    ])
    newer!.resolve([hit('SHFE\\AG\\2606'), hit('SHFE\\AG\\2612')])
    await expect.poll(offered).toContain('SHFE\\AG\\2612')
    older!.resolve([hit('SHFE\\AG\\2609')])
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(offered().filter((path) => path?.startsWith('SHFE'))).toEqual([
      'SHFE\\AG\\2606',
      'SHFE\\AG\\2612',
    ])
  })
})
