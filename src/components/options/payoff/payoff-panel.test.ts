import { describe, expect, it } from 'vitest'
import { buildPayoffFigure, pnlAxisRange, splitBySign, type PayoffChartTexts } from './chart-figure'
import { chartTheme } from './chart-theme'
import { buildPayoffOrderPayload, canSubmitPayoffOrder } from './execution'
import { formatBreakEvens, formatPayoffExtreme, formatPayoffUsd } from './format-payoff'
import {
  buildLegFromForm,
  canSubmitLegForm,
  newLegForm,
  suggestAtmStrike,
  type LegBuilderFormState,
} from './leg-form'
import { currentPriceSource, type CurrentPriceSource } from './current-price'
import { optionTreeOptions } from './option-tree'
import { PRESET_MENU_GROUPS, presetLegs } from './preset-menu'
import { priceStrip } from './price-strip'
import { instrumentDisplayName, restoreOptionsPayoffUiState } from './ui-state'
import { priceTick } from './testing/price-tick'
import { DEFAULT_CHART_CONFIG, type PayoffLeg } from './types'
import { usePayoffCalculations } from './use-payoff-calculations'
import type { Contract, MarketDataPrice, Product } from '@/shared/events.generated'

const leg = (over: Partial<PayoffLeg> = {}): PayoffLeg => ({
  id: 'leg_1',
  type: 'C',
  side: 'BUY',
  strike: 105,
  quantity: 1,
  premium: 2.5,
  ...over,
})

describe('the leg form', () => {
  it.each<[number | null | undefined, number | null]>([
    [102.5, 105],
    [102.4, 100],
    [97.5, 100],
    [0.4, 0],
    [null, null],
    [0, null],
    [Number.NaN, null],
  ])('suggests the strike nearest %s: %s', (price, strike) => {
    expect(suggestAtmStrike(price)).toBe(strike)
  })

  const form = (over: Partial<LegBuilderFormState>): LegBuilderFormState => ({
    ...newLegForm(100),
    premium: 1,
    ...over,
  })
  it.each<[string, Partial<LegBuilderFormState>, boolean]>([
    ['a complete form', {}, true],
    ['strike 0', { strike: 0 }, false],
    ['no strike', { strike: null }, false],
    ['quantity 0', { quantity: 0 }, false],
    ['quantity 10,000', { quantity: 10_000 }, false],
    ['a fractional quantity', { quantity: 1.5 }, false],
    ['an empty premium', { premium: null }, false],
    ['an empty premium with market price', { premium: null, useMarketPrice: true }, true],
    ['a premium of 0', { premium: 0 }, true],
  ])('%s: %s', (_, over, allowed) => {
    expect(canSubmitLegForm(form(over))).toBe(allowed)
  })

  it('builds the leg: a new id, or the edited leg’s id and contract; market price as premium 0', () => {
    const fresh = buildLegFromForm(form({ premium: 3 }))
    expect(fresh).toMatchObject({ type: 'C', side: 'BUY', strike: 100, quantity: 1, premium: 3 })
    expect(fresh.id).toMatch(/^leg_\d+_[0-9a-z]{1,7}$/)
    const edited = buildLegFromForm(
      form({ premium: 9, useMarketPrice: true, side: 'SELL' }),
      leg({ contractId: 'X' }),
    )
    expect(edited).toEqual({
      id: 'leg_1',
      type: 'C',
      side: 'SELL',
      strike: 100,
      quantity: 1,
      premium: 0,
      contractId: 'X',
      marketPriceAutoFill: true,
    })
  })
})

describe('money texts', () => {
  it.each<[number, boolean, string]>([
    [12.5, false, '$12.50'],
    [-12.5, false, '$-12.50'],
    [0, true, '$+0.00'],
    [-0.001, true, '$+0.00'],
    [3, true, '$+3.00'],
    [-2, true, '$-2.00'],
    [Number.POSITIVE_INFINITY, true, '-'],
  ])('%s (signed %s) reads %s', (value, signed, text) => {
    expect(formatPayoffUsd(value, signed)).toBe(text)
  })

  it('shows unlimited extremes and break-evens', () => {
    expect(formatPayoffExtreme('unlimited')).toBe('∞')
    expect(formatPayoffExtreme(-5)).toBe('$-5.00')
    expect(formatBreakEvens([89.99, 109.99])).toBe('$89.99, $109.99')
    expect(formatBreakEvens([])).toBe('-')
  })
})

describe('the order form’s payload', () => {
  it('names each leg’s contract, its own or the instrument’s with type and strike', () => {
    const payload = buildPayoffOrderPayload({
      accountId: 'A1',
      instrumentName: 'ag',
      orderType: 'LIMIT',
      netPrice: 2.5,
      legs: [leg(), leg({ id: 'b', type: 'P', side: 'SELL', strike: 95.5, contractId: 'OWN' })],
    })
    expect(payload).toEqual({
      accountId: 'A1',
      symbol: 'ag',
      orderType: 'LIMIT',
      netPrice: 2.5,
      legs: [
        { contractId: 'ag_C105', side: 'BUY', quantity: 1, price: 2.5 },
        { contractId: 'OWN', side: 'SELL', quantity: 1, price: 2.5 },
      ],
    })
    expect(
      buildPayoffOrderPayload({
        accountId: 'A1',
        instrumentName: 'ag',
        orderType: 'MARKET',
        netPrice: 4,
        legs: [],
      }),
    ).not.toHaveProperty('netPrice')
  })

  const base: Parameters<typeof canSubmitPayoffOrder>[0] = {
    disabled: false,
    instrumentName: 'ag',
    legCount: 1,
    accountId: 'A1',
    orderType: 'LIMIT',
    netPrice: 1,
  }
  it.each<[string, Partial<typeof base>, boolean]>([
    ['ready', {}, true],
    ['an invalid strategy', { disabled: true }, false],
    ['no account', { accountId: '' }, false],
    ['no legs', { legCount: 0 }, false],
    ['a limit price of 0', { netPrice: 0 }, false],
    ['market without a price', { orderType: 'MARKET', netPrice: null }, true],
  ])('%s: %s', (_, over, allowed) => {
    expect(canSubmitPayoffOrder({ ...base, ...over })).toBe(allowed)
  })
})

describe('the stored panel state', () => {
  const stored = { id: 'k', type: 'P', side: 'SELL', strike: 100, quantity: 2, premium: 5 }
  it.each<[string, unknown, Partial<ReturnType<typeof restoreOptionsPayoffUiState>>]>([
    ['nothing stored', undefined, { ticker: null, legs: [], priceRangePercent: 25 }],
    ['a range of 0', { priceRangePercent: 0 }, { priceRangePercent: 25 }],
    ['a range of none', { priceRangePercent: null }, { priceRangePercent: 25 }],
    [
      'a range of 40',
      { priceRangePercent: 40, ticker: 'SHFE\\ag' },
      { priceRangePercent: 40, ticker: 'SHFE\\ag' },
    ],
    ['a ticker that is no text', { ticker: 7 }, { ticker: null }],
    [
      'legs, an unreadable one dropped',
      { legs: [stored, { id: 'x', type: 'Q' }, 'leg'] },
      { legs: [stored as PayoffLeg] },
    ],
    [
      'a chart setting',
      { chartConfig: { showGridLines: false, animateUpdates: 'no' } },
      { chartConfig: { ...DEFAULT_CHART_CONFIG, showGridLines: false } },
    ],
  ])('%s', (_, value, expected) => {
    expect(restoreOptionsPayoffUiState(value)).toMatchObject({ expiry: null, ...expected })
  })

  it.each([
    ['quantity 0', { quantity: 0 }],
    ['strike 0', { strike: 0 }],
  ])('a restored leg with %s makes the strategy invalid, not an error', (_, over) => {
    const { legs } = restoreOptionsPayoffUiState({ legs: [{ ...stored, ...over }] })
    const calc = usePayoffCalculations(legs, 100, 25)
    expect(calc.isValidStrategy.value).toBe(false)
    expect(calc.payoffPoints.value).toEqual([])
    expect(calc.summary.value).toEqual({
      netPremium: 0,
      maxProfit: 0,
      maxLoss: 0,
      breakEvenPoints: [],
      totalQuantity: 0,
    })
  })

  it.each<[string | null, string | null]>([
    ['SHFE\\ag\\202606', 'ag'],
    ['SHFE\\ag', 'ag'],
    ['AG2606', 'AG2606'],
    ['', null],
    [null, null],
  ])('displays %s as %s', (key, name) => {
    expect(instrumentDisplayName(key)).toBe(name)
  })
})

describe('the presets and the instrument tree', () => {
  it('lists the ten presets in four groups and gives each leg a fresh id', () => {
    expect(PRESET_MENU_GROUPS.map((group) => group.length)).toEqual([4, 2, 2, 2])
    const legs = presetLegs('straddle', 100)
    expect(legs.map((l) => [l.type, l.side, l.strike, l.premium])).toEqual([
      ['C', 'BUY', 100, 5],
      ['P', 'BUY', 100, 5],
    ])
    expect(new Set(legs.map((l) => l.id)).size).toBe(2)
  })

  it('offers the option products by exchange, with the contracts held for each', () => {
    const product = (exchange: string, name: string, option: boolean): Product => ({
      contract_multiplier: 1,
      exchange_name: exchange,
      gtc_enabled: false,
      option_type: option ? 'euro' : null,
      product_name: name,
      product_type: 1,
      tick_size: 0.5,
      underlying_product_name: '',
    })
    const tree = optionTreeOptions(
      [product('SHFE', 'ag_o', true), product('SHFE', 'ag', false), product('CME', 'ES_O', true)],
      { 'SHFE\\ag_o': [{ contract_date: '202606' }, { contract_date: '202603' }] as never },
    )
    expect(tree.map((node) => [node.label, node.disabled])).toEqual([
      ['CME', true],
      ['SHFE', true],
    ])
    expect(tree[1]?.children?.map((node) => node.value)).toEqual(['SHFE\\ag_o'])
    expect(tree[1]?.children?.[0]?.children?.map((node) => node.value)).toEqual([
      'SHFE\\ag_o\\202603',
      'SHFE\\ag_o\\202606',
    ])
  })
})

describe('the current price’s instrument', () => {
  const product = (name: string, underlying: string | null): Product => ({
    contract_multiplier: 15,
    exchange_name: 'SHFE',
    gtc_enabled: true,
    option_type: underlying === null ? null : 'euro',
    product_name: name,
    product_type: underlying === null ? 1 : 2,
    tick_size: 1,
    underlying_product_name: underlying ?? '',
  })
  const contract = (date: string, term: string | null = null): Contract => ({
    contract_date: date,
    expiry_date: null,
    c_p: term === null ? null : 'call',
    strike_price: term === null ? null : 5000,
    contract_term: term,
    tick_size: 1,
  })
  const products = [product('ag', null), product('ag_o', 'ag')]
  const listed = {
    'SHFE\\ag': [contract('202606'), contract('202612')],
    'SHFE\\ag_o': [contract('202606C5000', '202606'), contract('202612P4800', '202612')],
  }
  it.each<[string, string | null, Product[], Record<string, Contract[]>, CurrentPriceSource]>([
    [
      'a future: its own',
      'SHFE\\ag\\202606',
      products,
      listed,
      { key: 'SHFE\\ag\\202606', missing: [] },
    ],
    [
      'an option: the future of its month',
      'SHFE\\ag_o\\202606C5000',
      products,
      listed,
      { key: 'SHFE\\ag\\202606', missing: [] },
    ],
    [
      'an option of another month: that month’s future',
      'SHFE\\ag_o\\202612P4800',
      products,
      listed,
      { key: 'SHFE\\ag\\202612', missing: [] },
    ],
    [
      'an option whose future the catalogue does not list: none',
      'SHFE\\ag_o\\202606C5000',
      products,
      { ...listed, 'SHFE\\ag': [contract('202612')] },
      { key: null, missing: [] },
    ],
    [
      'an option whose product’s contracts are not held yet: none, those asked for',
      'SHFE\\ag_o\\202606C5000',
      products,
      {},
      { key: null, missing: ['SHFE\\ag_o', 'SHFE\\ag'] },
    ],
    [
      'an option the catalogue no longer lists: none',
      'SHFE\\ag_o\\202609C5000',
      products,
      listed,
      { key: null, missing: [] },
    ],
    [
      'an option without a month: its date, which names no future',
      'SHFE\\ag_o\\202606C5000',
      products,
      { ...listed, 'SHFE\\ag_o': [contract('202606C5000', '')] },
      { key: null, missing: [] },
    ],
    [
      'an option product without an underlying: none',
      'SHFE\\ag_o\\202606C5000',
      [product('ag', null), product('ag_o', '')],
      listed,
      { key: null, missing: [] },
    ],
    [
      'an option whose underlying the catalogue does not list: none, nothing asked',
      'SHFE\\ag_o\\202606C5000',
      [product('ag_o', 'ag')],
      { 'SHFE\\ag_o': listed['SHFE\\ag_o'] },
      { key: null, missing: [] },
    ],
    [
      'a contract of a product the catalogue does not list: its own',
      'CME\\ES\\202612',
      products,
      listed,
      { key: 'CME\\ES\\202612', missing: [] },
    ],
    ['a product: its own', 'SHFE\\ag_o', products, listed, { key: 'SHFE\\ag_o', missing: [] }],
    ['no instrument: none', null, products, listed, { key: null, missing: [] }],
  ])('%s', (_, key, catalogue, contracts, expected) => {
    expect(currentPriceSource(key, catalogue, contracts)).toEqual(expected)
  })
})

describe('the price strip', () => {
  const tick = (over: Partial<MarketDataPrice>) => priceTick(over)
  it.each<[string, Partial<MarketDataPrice>, Partial<ReturnType<typeof priceStrip>>]>([
    [
      'against the settlement',
      {},
      {
        last: '102.00',
        change: '+2.00',
        changePercent: '+2.00%',
        arrow: '▲',
        spread: '1.00',
        volume: '12,345',
      },
    ],
    [
      'against the open without a settlement',
      { prev_settlement: null },
      { change: '+4.00', changePercent: '+4.08%' },
    ],
    ['down', { last_price: 99 }, { change: '-1.00', changePercent: '-1.00%', arrow: '▼' }],
    ['unchanged', { last_price: 100 }, { change: '0.00', changePercent: '+0.00%', arrow: '–' }],
    ['a reference of 0', { prev_settlement: 0 }, { changePercent: '--' }],
    [
      'missing values',
      { bid_price: null, last_price: Number.NaN, volume_available: false },
      { bid: '--', last: '--', change: '--', spread: '--', volume: '--' },
    ],
  ])('%s', (_, over, expected) => {
    expect(priceStrip(tick(over), 2, 'en-US')).toMatchObject(expected)
  })
})

describe('the chart’s figure', () => {
  const texts: PayoffChartTexts = {
    empty: 'Add option legs to visualize payoff',
    price: 'Price',
    pnlShort: 'P&L',
    pnl: 'Profit / Loss',
    underlyingPrice: 'Underlying Price',
    profitZone: 'Profit Zone',
    lossZone: 'Loss Zone',
    current: (value) => `Current: ${value}`,
    breakEven: (index, value) => `BE${index}: ${value}`,
  }
  const figure = (
    legs: PayoffLeg[],
    currentPrice: number | null,
    scales?: { ui: number; text: number },
  ) => {
    const calc = usePayoffCalculations(legs, currentPrice, 25)
    return buildPayoffFigure({
      points: calc.payoffPoints.value,
      summary: calc.summary.value,
      currentPrice,
      priceRange: calc.priceRange.value,
      config: DEFAULT_CHART_CONFIG,
      theme: chartTheme('light'),
      texts,
      chartKey: 'payoff-1',
      width: 100,
      height: 100,
      scales,
    })
  }

  it('cuts the curve where its sign changes, the new run’s first point closing the old one', () => {
    const runs = splitBySign([
      { price: 1, pnl: -2 },
      { price: 2, pnl: -1 },
      { price: 3, pnl: 0 },
      { price: 4, pnl: 1 },
      { price: 5, pnl: -1 },
    ])
    expect(runs.map((run) => [run.profit, run.points.map((p) => p.price)])).toEqual([
      [false, [1, 2, 3]],
      [true, [3, 4, 5]],
      [false, [5]],
    ])
  })

  it('draws a straddle with zones, two runs of profit, its break-evens and the current price', () => {
    const drawn = figure(
      [leg({ strike: 100, premium: 5 }), leg({ id: 'b', type: 'P', strike: 100, premium: 5 })],
      100,
    )
    expect(drawn.data).toHaveLength(2 + 3)
    const labels = drawn.layout.annotations?.map((a) => a.text)
    expect(labels).toEqual(['Current: $100', 'BE1: $90.00', 'BE2: $110.00'])
    expect(drawn.layout.shapes?.map((s) => [s.x0, s.layer, s.line?.dash])).toEqual([
      [100, 'above', 'dash'],
      [90, 'below', 'dot'],
      [110, 'below', 'dot'],
    ])
    expect(drawn.layout).toMatchObject({
      width: 300,
      height: 200,
      hovermode: 'x unified',
      uirevision: 'payoff-1',
      transition: { duration: 300, easing: 'cubic-in-out' },
    })
    expect(drawn.config).toEqual({
      displayModeBar: false,
      displaylogo: false,
      scrollZoom: false,
      responsive: false,
      doubleClick: 'autosize',
    })
  })

  it.each([
    ['no curve', [], [-1, 1]],
    ['a flat curve at zero', [0, 0], [-1, 1]],
    ['a curve below zero', [-10, -5], [-10.5, 0.5]],
    ['a curve above zero', [4, 10], [-0.5, 10.5]],
    ['a curve on both sides', [-10, 30], [-12, 32]],
  ])('gives the profit/loss axis the whole curve and zero: %s', (_, pnls, range) => {
    const points = pnls.map((pnl, index) => ({ price: 100 + index, pnl }))
    expect(pnlAxisRange(points)).toEqual(range)
  })

  it.each([
    [undefined, { font: 12, margin: [60, 20, 50, 30], size: [300, 200], curve: 2.5 }],
    [
      { ui: 250, text: 100 },
      { font: 12, margin: [150, 50, 125, 75], size: [750, 500], curve: 6.25 },
    ],
    [
      { ui: 100, text: 300 },
      { font: 36, margin: [180, 60, 150, 90], size: [300, 200], curve: 2.5 },
    ],
  ])('lays its lengths out at the scale and its text at the text size (%o)', (scales, drawn) => {
    const shown = figure([leg({ strike: 100, premium: 5 })], 100, scales)
    const margin = shown.layout.margin!
    expect({
      font: shown.layout.font?.size,
      margin: [margin.l, margin.r, margin.b, margin.t],
      size: [shown.layout.width, shown.layout.height],
      curve: (shown.data.at(-1) as { line?: { width?: number } }).line?.width,
    }).toEqual(drawn)
  })

  it('shows its empty state without points, and one break-even without an index', () => {
    const empty = figure([], null)
    expect(empty.data).toEqual([
      expect.objectContaining({ x: [0], y: [0], marker: { opacity: 0 } }),
    ])
    expect(empty.layout.annotations?.map((a) => a.text)).toEqual([
      'Add option legs to visualize payoff',
    ])
    const single = figure([leg({ strike: 100, premium: 5 })], null)
    expect(single.layout.annotations?.map((a) => a.text)).toEqual(['BE: $105.00'])
  })
})
