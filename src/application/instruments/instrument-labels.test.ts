import { describe, expect, it } from 'vitest'
import { i18n, setLocale } from '@/i18n'
import { formatInstrumentContractLabel, formatInstrumentExchangeLabel } from './instrument-labels'

const t = (key: string) => i18n.global.t(key)

describe('instrument labels', () => {
  it.each([
    ['en', 'STRATEGY', 'STRATEGY'],
    ['zh', 'STRATEGY', '策略'],
    ['zh', 'CME', 'CME'],
  ])('in %s the exchange %s shows as %s', (locale, exchange, shown) => {
    setLocale(locale)
    expect(formatInstrumentExchangeLabel(exchange, t)).toBe(shown)
    setLocale('en')
  })

  it.each([
    ['', false, ''],
    ['   ', false, ''],
    [null, false, ''],
    ['STRATEGY\\SPREAD\\202703', true, 'SPREAD\\202703'],
    ['STRATEGY\\SPREAD\\202703', false, 'STRATEGY\\SPREAD\\202703'],
    ['CME\\ES\\202503', true, 'CME\\ES\\202503'],
  ])('the contract %j (prefix hidden: %s) shows as %j', (id, hide, shown) => {
    expect(formatInstrumentContractLabel(id, t, hide)).toBe(shown)
  })

  it('names the strategy exchange in Chinese inside a contract label', () => {
    setLocale('zh')
    expect(formatInstrumentContractLabel('STRATEGY\\SPREAD\\202703', t, false)).toBe(
      '策略\\SPREAD\\202703',
    )
    setLocale('en')
  })
})
