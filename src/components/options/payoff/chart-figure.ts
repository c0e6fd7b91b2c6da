// What the payoff chart draws, as the charting library's traces, layout and settings: the curve in
// runs of profit and loss, the zones filled to zero, the current price and the break-evens as
// vertical lines with their labels. Pure, so it is tested without the library.
import type { Annotations, Config, Data, Layout, Shape } from 'plotly.js'
import type { ChartTheme } from './chart-theme'
import type { PayoffChartConfig, PayoffPoint, PayoffSummary, PriceRange } from './types'

export interface PayoffChartTexts {
  empty: string
  price: string
  pnlShort: string
  pnl: string
  underlyingPrice: string
  profitZone: string
  lossZone: string
  current: (value: string) => string
  breakEven: (index: string, value: string) => string
}

export interface PayoffFigureInput {
  points: readonly PayoffPoint[]
  summary: PayoffSummary
  currentPrice: number | null
  priceRange: PriceRange
  config: PayoffChartConfig
  theme: ChartTheme
  texts: PayoffChartTexts
  chartKey: string
  width: number
  height: number
  /**
   * The window's interface scale and text size (percentages; 100 when absent): the chart's
   * lengths as at 100 % laid out at the scale, its text at the text size, and its margins, which
   * hold the axes' text, at the larger of the two.
   */
  scales?: { ui: number; text: number }
}

export interface PayoffFigure {
  data: Data[]
  layout: Partial<Layout>
  config: Partial<Config>
}

export const MIN_CHART_SIZE = { width: 300, height: 200 } as const

const dollars = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  maximumFractionDigits: 0,
})
const money = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
})

/**
 * The curve cut where its sign changes (P&L ≥ 0 is profit); the first point of each new run also
 * ends the run before it, so the drawn line has no gap.
 */
export function splitBySign(
  points: readonly PayoffPoint[],
): { profit: boolean; points: PayoffPoint[] }[] {
  const runs: { profit: boolean; points: PayoffPoint[] }[] = []
  for (const point of points) {
    const profit = point.pnl >= 0
    const last = runs[runs.length - 1]
    if (last !== undefined && last.profit === profit) {
      last.points.push(point)
      continue
    }
    last?.points.push(point)
    runs.push({ profit, points: [point] })
  }
  return runs
}

/**
 * The profit/loss axis: the whole curve and zero, where the zones end, with a twentieth of that
 * span to spare on each side; -1 to 1 without a curve or for a flat one at zero.
 */
export function pnlAxisRange(points: readonly PayoffPoint[]): [number, number] {
  let low = 0
  let high = 0
  for (const point of points) {
    low = Math.min(low, point.pnl)
    high = Math.max(high, point.pnl)
  }
  const span = high - low
  if (span === 0) return [-1, 1]
  return [low - span / 20, high + span / 20]
}

export function buildPayoffFigure(input: PayoffFigureInput): PayoffFigure {
  const { points, config, texts } = input
  const ui = (input.scales?.ui ?? 100) / 100
  const textScale = (input.scales?.text ?? 100) / 100
  const line = (width: number) => width * ui
  const margin = (length: number) => Math.round(length * Math.max(ui, textScale))
  const theme = { ...input.theme, fontSize: input.theme.fontSize * textScale }
  const font = (size: number) => Math.round(size * 10) / 10
  const data: Data[] = []
  const shapes: Partial<Shape>[] = []
  const annotations: Partial<Annotations>[] = []

  if (points.length === 0) {
    data.push({
      type: 'scatter',
      mode: 'markers',
      x: [0],
      y: [0],
      marker: { opacity: 0 },
      hoverinfo: 'skip',
    })
    annotations.push({
      text: texts.empty,
      xref: 'paper',
      yref: 'paper',
      x: 0.5,
      y: 0.5,
      showarrow: false,
      font: { color: theme.mutedText, size: font(theme.fontSize + 2 * textScale) },
    })
  } else {
    const x = points.map((point) => point.price)
    if (config.showProfitZones) {
      const zone = (name: string, y: number[], fill: string): Data => ({
        type: 'scatter',
        mode: 'lines',
        name,
        x,
        y,
        fill: 'tozeroy',
        fillcolor: fill,
        line: { width: 0 },
        hoverinfo: 'skip',
        showlegend: false,
      })
      data.push(
        zone(
          texts.profitZone,
          points.map((p) => Math.max(0, p.pnl)),
          theme.profitFill,
        ),
      )
      data.push(
        zone(
          texts.lossZone,
          points.map((p) => Math.min(0, p.pnl)),
          theme.lossFill,
        ),
      )
    }
    for (const run of splitBySign(points))
      data.push({
        type: 'scatter',
        mode: 'lines',
        x: run.points.map((point) => point.price),
        y: run.points.map((point) => point.pnl),
        line: {
          color: run.profit ? theme.profit : theme.loss,
          width: line(2.5),
          shape: 'spline',
        },
        showlegend: false,
        hovertemplate: `${texts.price}: $%{x:,.2f}<br>${texts.pnlShort}: $%{y:,.2f}<extra></extra>`,
      })
  }

  if (config.showCurrentPriceLine && input.currentPrice !== null) {
    const price = input.currentPrice
    shapes.push({
      type: 'line',
      x0: price,
      x1: price,
      yref: 'paper',
      y0: 0,
      y1: 1,
      layer: 'above',
      line: { color: theme.currentPrice, width: line(2), dash: 'dash' },
    })
    annotations.push({
      x: price,
      y: 1.02,
      yref: 'paper',
      text: texts.current(dollars.format(price)),
      showarrow: false,
      bgcolor: 'rgba(0, 0, 0, 0.7)',
      bordercolor: theme.currentPrice,
      borderwidth: line(1),
      borderpad: line(4),
      font: { color: '#ffffff', size: font(theme.fontSize - textScale) },
    })
  }

  if (config.showBreakEvenLines) {
    const several = input.summary.breakEvenPoints.length > 1
    input.summary.breakEvenPoints.forEach((point, index) => {
      shapes.push({
        type: 'line',
        x0: point,
        x1: point,
        yref: 'paper',
        y0: 0,
        y1: 1,
        layer: 'below',
        line: { color: theme.breakEven, width: line(1.5), dash: 'dot' },
      })
      annotations.push({
        x: point,
        y: -0.08,
        yref: 'paper',
        text: texts.breakEven(several ? String(index + 1) : '', money.format(point)),
        showarrow: false,
        font: { color: theme.breakEven, size: font(theme.fontSize - textScale) },
      })
    })
  }

  const axis = {
    showgrid: config.showGridLines,
    gridcolor: theme.grid,
    zeroline: true,
    zerolinecolor: theme.zeroLine,
    tickprefix: '$',
    tickformat: ',.0f',
    hoverformat: ',.2f',
    color: theme.mutedText,
  }
  const layout: Partial<Layout> = {
    width: Math.max(Math.round(MIN_CHART_SIZE.width * ui), Math.floor(input.width)),
    height: Math.max(Math.round(MIN_CHART_SIZE.height * ui), Math.floor(input.height)),
    margin: { l: margin(60), r: margin(20), b: margin(50), t: margin(30) },
    hovermode: 'x unified',
    showlegend: false,
    paper_bgcolor: 'rgba(0, 0, 0, 0)',
    plot_bgcolor: 'rgba(0, 0, 0, 0)',
    font: { family: theme.fontFamily, size: font(theme.fontSize), color: theme.text },
    hoverlabel: { bgcolor: theme.hoverBackground, font: { color: theme.text } },
    xaxis: {
      ...axis,
      range: [input.priceRange.min, input.priceRange.max],
      title: { text: texts.underlyingPrice },
    },
    // Both ranges are given: the library's own fit of an axis is frozen by its animations (it
    // keeps the range an animation ends on, or on an interrupted one starts from, as a zoom of the
    // user's while the view's key stays).
    yaxis: {
      ...axis,
      range: pnlAxisRange(points),
      zerolinewidth: line(2),
      title: { text: texts.pnl },
    },
    shapes,
    annotations,
    // The view (zoom, pan) stays while the key does: a new set of legs brings a new key.
    uirevision: input.chartKey,
  }
  if (config.animateUpdates) layout.transition = { duration: 300, easing: 'cubic-in-out' }
  return {
    data,
    layout,
    config: {
      displayModeBar: false,
      displaylogo: false,
      scrollZoom: false,
      responsive: false,
      // A double-click fits the curve drawn now; the library's reset would go back to the ranges
      // of the chart's first draw.
      doubleClick: 'autosize',
    },
  }
}
