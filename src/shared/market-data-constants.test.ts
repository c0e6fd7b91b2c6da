import { describe, expect, it } from 'vitest'
import {
  DEFAULT_MARKET_DATA_CHART_BAR_INTERVAL,
  MARKET_DATA_CHART_BAR_INTERVALS,
  MARKET_DATA_SOURCE_KIND,
  type MarketDataChartBarIntervalDto,
  type MarketDataSourceIdDto,
} from './events.generated'

// The market-data constants the back end's records bring: the page names sources and intervals
// by them, so they must be the spellings the back end reads.
describe('market-data constants', () => {
  it('names the two source kinds by their wire spellings', () => {
    expect(MARKET_DATA_SOURCE_KIND).toEqual({ WINDOW: 'window', TASK: 'task' })
    const source: MarketDataSourceIdDto = {
      kind: MARKET_DATA_SOURCE_KIND.TASK,
      source: 'monitoring',
    }
    expect(JSON.stringify(source)).toBe('{"kind":"task","source":"monitoring"}')
  })

  it('lists the six bar intervals from the shortest, with one second first', () => {
    expect(MARKET_DATA_CHART_BAR_INTERVALS).toEqual(['1s', '1m', '5m', '10m', '15m', '30m'])
    expect(DEFAULT_MARKET_DATA_CHART_BAR_INTERVAL).toBe('1s')
    const first: MarketDataChartBarIntervalDto | undefined = MARKET_DATA_CHART_BAR_INTERVALS[0]
    expect(first).toBe(DEFAULT_MARKET_DATA_CHART_BAR_INTERVAL)
  })
})
