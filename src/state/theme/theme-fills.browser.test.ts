// White text on a side's colour (the ladder's order badges, the price monitors' marks) and dark
// text on the warning colour read at 4.5:1 or better in both themes, in a real Chromium page.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import 'element-plus/theme-chalk/base.css'
import LadderBadges from '@/components/market-depth/LadderBadges.vue'
import type { LadderOrder } from '@/components/market-depth/ladder-levels'
import '@/components/monitoring/monitor-marks.css'
import { i18n, setLocale } from '@/i18n'
import type { Order } from '@/shared/events.generated'
import { contrast } from './testing/contrast'
import { applyThemeClass } from './theme-store'
import './theme.css'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

const placed = (side: 'buy' | 'sell'): LadderOrder => ({
  order: { client_order_id: side, contract_id: 'SHFE\\ag\\202606', remaining_qty: 1 } as Order,
  side,
  price: 7790,
})

describe('the marks drawn in a side’s colour', () => {
  it.each(['light', 'dark'] as const)('read at 4.5:1 or better in the %s theme', (theme) => {
    setLocale('en')
    applyThemeClass(theme)
    wrapper = mount(LadderBadges, {
      props: {
        orders: [placed('buy'), placed('sell')],
        price: '7790',
        movable: () => true,
        cancellable: () => true,
        busy: () => false,
      },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    const marks = document.createElement('div')
    for (const kind of ['primary', 'warning']) {
      const mark = document.createElement('button')
      mark.className = `monitor-mark monitor-mark--${kind}`
      mark.textContent = '◆'
      marks.append(mark)
    }
    document.body.append(marks)
    const read = (selector: string) =>
      [...document.querySelectorAll(selector)].map((shown) => Number(contrast(shown).toFixed(2)))
    const least = (values: number[]) => Math.min(...values)
    expect({
      badges: least(read('.ladder-badge-text')) >= 4.5,
      marks: least(read('.monitor-mark')) >= 4.5,
    }).toEqual({ badges: true, marks: true })
  })
})
