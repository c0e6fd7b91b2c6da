// The payoff chart in a real Chromium page over a stand-in for the charting library (the real one
// draws into the page: what is tested here is when and what the chart asks it to draw).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, reactive, type App } from 'vue'
import { createPinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import { useThemeStore } from '@/state/theme/theme-store'
import { chartLibrarySource, resetPayoffChartLibrary } from './chart-library'
import PayoffChart from './PayoffChart.vue'
import type { PayoffPoint, PayoffSummary } from './types'

const summary: PayoffSummary = {
  netPremium: -5,
  maxProfit: 'unlimited',
  maxLoss: -5,
  breakEvenPoints: [105],
  totalQuantity: 1,
}
const curve = (shift: number): PayoffPoint[] => [
  { price: 90, pnl: -5 + shift },
  { price: 110, pnl: 5 + shift },
]

let app: App | undefined
const importer = chartLibrarySource.importer

function stubLibrary() {
  return { react: vi.fn(async () => undefined), purge: vi.fn() }
}

function mountChart() {
  const props = reactive({
    points: curve(0),
    summary,
    currentPrice: 100 as number | null,
    priceRange: { min: 75, max: 125 },
    chartKey: 'payoff-1',
  })
  const host = document.createElement('div')
  host.style.cssText = 'width: 640px; height: 360px'
  document.body.appendChild(host)
  const pinia = createPinia()
  app = createApp({ render: () => h(PayoffChart, props) })
  app.use(pinia)
  app.use(i18n)
  app.mount(host)
  return { props, pinia, host }
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)))

beforeEach(() => {
  setLocale('en')
  resetPayoffChartLibrary()
})

afterEach(() => {
  app?.unmount()
  app = undefined
  chartLibrarySource.importer = importer
  resetPayoffChartLibrary()
  document.body.innerHTML = ''
  document.documentElement.classList.remove('dark')
  setLocale('en')
})

describe('the payoff chart', () => {
  it('draws once per frame, however many changes the frame brings', async () => {
    const library = stubLibrary()
    chartLibrarySource.importer = async () => ({ default: library })
    const { props, pinia } = mountChart()
    await expect.poll(() => library.react.mock.calls.length).toBe(1)
    const [element, , firstLayout] = library.react.mock.calls[0] as unknown as [
      HTMLElement,
      unknown,
      { width: number; height: number; uirevision: string },
    ]
    expect(element.isConnected).toBe(true)
    expect([firstLayout.width, firstLayout.height]).toEqual([640, 360])

    // Data, price, key, theme and language in one go: one draw with all of them.
    props.points = curve(1)
    props.currentPrice = 101
    props.chartKey = 'payoff-2'
    useThemeStore(pinia).setTheme('dark')
    setLocale('zh')
    await frame()
    await frame()
    expect(library.react).toHaveBeenCalledTimes(2)
    const [, , layout] = library.react.mock.calls[1] as unknown as [
      unknown,
      unknown,
      { uirevision: string; annotations: { text: string }[]; xaxis: { title: { text: string } } },
    ]
    expect(layout.uirevision).toBe('payoff-2')
    expect(layout.annotations[0]?.text).toBe('当前：$101')
    expect(layout.xaxis.title.text).toBe('标的价格')
  })

  it('draws with the packaged library: the curve, its lines and labels in the page', async () => {
    const { host } = mountChart()
    // Two zones, and the curve's loss and profit runs.
    await expect
      .poll(() => host.querySelectorAll('.main-svg .scatterlayer .trace').length, {
        timeout: 25_000,
      })
      .toBe(4)
    const labels = [...host.querySelectorAll('.annotation-text')].map((a) => a.textContent)
    expect(labels).toEqual(['Current: $100', 'BE: $105.00'])
    expect(host.querySelector('.modebar')).toBeNull()
  })

  // The panel's form opening or closing beside the chart, or its window resized, changes the
  // chart's size, alone or with the legs: the plot follows its new size, its axes within it.
  it.each([
    { what: 'its size alone', legs: false },
    { what: 'its curve and its size at once', legs: true },
  ])('draws at its new size when $what changes', async ({ legs }) => {
    const { props, host } = mountChart()
    const svg = () => host.querySelector<SVGSVGElement>('.main-svg')
    await expect.poll(() => svg()?.getAttribute('height'), { timeout: 25_000 }).toBe('360')
    if (legs) props.points = curve(400)
    host.style.height = '250px'
    await expect.poll(() => svg()?.getAttribute('height'), { timeout: 10_000 }).toBe('250')
    // Every tick of the profit axis within the plot's area, once any animation is over.
    const inArea = () => {
      const area = host.querySelector('.bglayer .bg')?.getBoundingClientRect()
      const labels = [...host.querySelectorAll('.yaxislayer-above .ytick text')]
      return labels.every((label) => {
        const box = label.getBoundingClientRect()
        const middle = box.top + box.height / 2
        return area !== undefined && middle >= area.top - 1 && middle <= area.bottom + 1
      })
    }
    await expect.poll(inArea).toBe(true)
  })

  it('offers Retry when the library fails to load, and draws once it loads', async () => {
    const library = stubLibrary()
    chartLibrarySource.importer = () => Promise.reject(new Error('chunk missing'))
    const { host } = mountChart()
    await expect
      .poll(() => host.querySelector('[data-test="payoff-chart-failed"]')?.textContent)
      .toContain('Unable to load chart.')
    chartLibrarySource.importer = async () => ({ default: library })
    host.querySelector<HTMLButtonElement>('[data-test="payoff-chart-retry"]')!.click()
    await expect.poll(() => library.react.mock.calls.length).toBe(1)
    expect(host.querySelector('[data-test="payoff-chart"]')?.getAttribute('data-state')).toBe(
      'ready',
    )
  })

  it('gives up on a library that does not load in time', async () => {
    chartLibrarySource.timeoutMs = 50
    chartLibrarySource.importer = () => new Promise(() => undefined)
    try {
      const { host } = mountChart()
      expect(host.querySelector('[data-test="payoff-chart-loading"]')).not.toBeNull()
      await expect.poll(() => host.querySelector('[data-test="payoff-chart-retry"]')).not.toBeNull()
    } finally {
      chartLibrarySource.timeoutMs = 30_000
    }
  })
})
