import { describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import { ADAPTER_ORDER_CAPABILITIES } from '@/shared/events.generated'
import {
  buildOrderControlOptions,
  formatCanonicalHedgeFlag,
  orderValueLabel,
  orderValueOfText,
  type OrderValueKind,
} from './order-labels'

const translator = (locale: 'en' | 'zh') => (key: string) => i18n.global.t(key, {}, { locale })

describe('the order values as a trader reads them', () => {
  it.each<[OrderValueKind, string, string, string]>([
    ['timeInForce', 'day', 'Day', '当日有效'],
    ['timeInForce', 'gtc', 'GTC', '撤单前有效'],
    ['timeInForce', 'gtd', 'GTD', '指定日期前有效'],
    ['openClose', 'open', 'Open', '开仓'],
    ['openClose', 'close_today', 'Close Today', '平今'],
    ['openClose', 'open_close', 'Open then Close', '先开后平'],
    ['hedgeFlag', 'speculate', 'Speculation', '投机'],
    ['hedgeFlag', 'all', 'All', '全部'],
    ['orderType', 'stop_limit', 'Stop Limit', '止损限价'],
    ['orderType', 'trailing_stop', 'Trailing Stop', '跟踪止损'],
    ['status', 'filled', 'Filled', '全部成交'],
    ['status', 'part_filled', 'Part Filled', '部分成交'],
    ['side', 'buy', 'Buy', '买入'],
    ['sideInitial', 'sell', 'S', '卖'],
  ])('labels the %s %s in both languages and reads either back', (kind, value, en, zh) => {
    expect(orderValueLabel(translator('en'), kind, value)).toBe(en)
    expect(orderValueLabel(translator('zh'), kind, value)).toBe(zh)
    for (const text of [value, en, en.toUpperCase(), ` ${zh} `])
      expect(orderValueOfText(kind, text), text).toBe(value)
  })

  it('shows a value it has no label for as it came, and reads back no other text', () => {
    const t = translator('en')
    expect(orderValueLabel(t, 'status', 'suspended')).toBe('suspended')
    expect(orderValueLabel(t, 'side', null)).toBe('')
    expect(formatCanonicalHedgeFlag(null, t)).toBe('--')
    expect(formatCanonicalHedgeFlag('hedge', t)).toBe('Hedge')
    expect(orderValueOfText('openClose', 'Close Yesterday')).toBeUndefined()
    // A label is read for its own enumeration only.
    expect(orderValueOfText('side', 'Limit')).toBeUndefined()
  })
})

describe('the order controls’ option lists', () => {
  const disabled = (options: { value: string; disabled: boolean }[]) =>
    options.filter((o) => o.disabled).map((o) => o.value)

  it.each([
    [
      'a CTP connection: what it does not take is disabled',
      ADAPTER_ORDER_CAPABILITIES.ctp,
      {
        orderTypes: ['market', 'stop', 'stop_limit', 'trailing_stop', 'twap', 'pov'],
        timeInForce: ['gtc', 'gtd'],
        openClose: ['auto', 'open_close', 'close_open'],
        hedgeFlags: ['hedge', 'arbitrage'],
      },
    ],
    [
      'no connection: nothing is disabled',
      null,
      { orderTypes: [], timeInForce: [], openClose: [], hedgeFlags: [] },
    ],
  ])('list every choice, labelled: %s', (_what, row, off) => {
    const options = buildOrderControlOptions(row, translator('en'))
    expect(options.timeInForce.map((o) => o.label)).toEqual(['Day', 'GTC', 'GTD'])
    expect(options.openClose.map((o) => o.value)).toEqual([
      'auto',
      'open',
      'close',
      'close_today',
      'open_close',
      'close_open',
    ])
    expect(options.hedgeFlags.map((o) => o.label)).toEqual(['Speculation', 'Hedge', 'Arbitrage'])
    expect({
      orderTypes: disabled(options.orderTypes),
      timeInForce: disabled(options.timeInForce),
      openClose: disabled(options.openClose),
      hedgeFlags: disabled(options.hedgeFlags),
    }).toEqual(off)
  })
})
