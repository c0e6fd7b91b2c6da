import { describe, expect, it } from 'vitest'
import type { EnumMappings, MarketDataPrice } from '@/shared/events.generated'
import {
  addWatchlistSymbol,
  instrumentStatusLabel,
  marketDepthInstruments,
  readStoredWatchlist,
  repointWatchlistSymbols,
  watchlistRowOf,
} from './watchlist-rows'

const AG = 'SHFE\\ag\\202606'
const CU = 'SHFE\\cu\\202607'
const SPREAD = 'STRATEGY\\ag-spread\\202606'

describe('the stored rows', () => {
  it.each([
    ['rows in their order', [{ symbol: AG }, { symbol: CU }], [AG, CU]],
    ['symbols trimmed', [{ symbol: `  ${AG} ` }], [AG]],
    ['a repeated contract kept once, where it came first', [{ symbol: AG }, { symbol: AG }], [AG]],
    [
      'a strategy key repeated in another letter case kept once',
      [{ symbol: SPREAD }, { symbol: SPREAD.toLowerCase() }],
      [SPREAD],
    ],
    [
      'contracts that differ only in letter case kept apart',
      [{ symbol: AG }, { symbol: AG.toUpperCase() }],
      [AG, AG.toUpperCase()],
    ],
    [
      'entries that name no contract dropped',
      [
        null,
        7,
        'SHFE\\ag\\202606',
        { symbol: 'SHFE\\ag' },
        { symbol: '' },
        { other: AG },
        { symbol: CU },
      ],
      [CU],
    ],
    ['no rows at all', null, []],
  ])('%s', (_case, stored, symbols) => {
    expect(readStoredWatchlist(stored)).toEqual(symbols)
  })

  it('adds a contract once and refuses a text that is no contract', () => {
    const one = addWatchlistSymbol([], ` ${AG} `)
    expect(one).toEqual([AG])
    expect(addWatchlistSymbol(one, AG)).toBe(one)
    expect(addWatchlistSymbol(one, 'SHFE\\ag')).toBe(one)
    expect(addWatchlistSymbol(one, CU)).toEqual([AG, CU])
  })
})

describe('strategy rows after a rename', () => {
  const renamed = (key: string) =>
    key.toUpperCase() === SPREAD.toUpperCase() ? 'STRATEGY\\ag-calendar\\202606' : key

  it.each([
    [
      'the row follows its contract',
      [AG, SPREAD.toLowerCase()],
      [AG, 'STRATEGY\\ag-calendar\\202606'],
    ],
    [
      'a row whose new key another row holds goes',
      ['STRATEGY\\ag-calendar\\202606', AG, SPREAD],
      ['STRATEGY\\ag-calendar\\202606', AG],
    ],
    ['outright rows are never resolved', [AG, CU], [AG, CU]],
  ])('%s', (_case, before, after) => {
    expect(repointWatchlistSymbols(before, renamed)).toEqual(after)
  })

  it('leaves the list itself when nothing moved', () => {
    const list = [AG, 'STRATEGY\\other\\202606']
    expect(repointWatchlistSymbols(list, renamed)).toBe(list)
  })
})

describe('the instruments the market depth action opens', () => {
  it.each([
    ['the selected rows, in their order', [CU, AG], AG, [CU, AG]],
    ['without a selection, the row touched last', [], CU, [CU]],
    ['a touched row since removed counts for nothing', [], 'SHFE\\zn\\202606', []],
    ['nothing touched: one window without an instrument', [], null, []],
  ])('%s', (_case, selected, touched, opened) => {
    expect(marketDepthInstruments(selected, touched, [AG, CU])).toEqual(opened)
  })
})

describe('a row of a price', () => {
  const tick = (fields: Partial<MarketDataPrice>): MarketDataPrice =>
    ({
      contract_id: AG,
      last_price: 7801,
      last_price_available: true,
      last_vol: 3,
      change: 12,
      volume: 420,
      bid_price: 7800,
      bid_volume: 5,
      offer_price: 7801,
      offer_volume: 6,
      ...fields,
    }) as MarketDataPrice

  it.each([
    [
      'both sides and the last trade',
      tick({}),
      { bidSize: 5, bid: 7800, ask: 7801, askSize: 6, last: 7801, lastSize: 3, volume: 420 },
    ],
    [
      'a side without a price shows no size',
      tick({ bid_price: null, offer_price: Number.NaN }),
      { bidSize: null, bid: null, ask: null, askSize: null, last: 7801 },
    ],
    [
      'no last trade yet: its zero is not shown',
      tick({ last_price: 0, last_price_available: false, volume: 0, volume_available: false }),
      { last: null, lastSize: null, change: null, volume: null, bid: 7800 },
    ],
    [
      'no tick yet: all empty',
      undefined,
      { bid: null, ask: null, last: null, lastSize: null, volume: null, bidSize: null },
    ],
  ])('%s', (_case, price, shown) => {
    expect(watchlistRowOf(AG, price, 0, '')).toMatchObject({ id: AG, symbol: AG, ...shown })
  })

  it('labels the instrument status through the broker table, else shows its code', () => {
    const mappings = { instrument_status: { '2': 'Continuous trading' } } as Pick<
      EnumMappings,
      'instrument_status'
    >
    const status = (value: number | null | undefined) =>
      instrumentStatusLabel({ instrument_status_value: value }, mappings)
    expect([status(2), status(5), status(null), status(undefined)]).toEqual([
      'Continuous trading',
      '5',
      '',
      '',
    ])
    expect(instrumentStatusLabel({ instrument_status_value: 2 }, null)).toBe('2')
  })
})
