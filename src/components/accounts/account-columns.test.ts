import { describe, expect, it } from 'vitest'
import en from '@/i18n/locales/en'
import zh from '@/i18n/locales/zh'
import type { AccountRow } from '@/shared/events.generated'
import { accountColumns, accountRowId, formatAmount, formatReceivedAt } from './account-columns'

describe('the accounts panel columns', () => {
  it.each([
    [1234567.125, '1,234,567.125'], // not cut to three decimals
    [0, '0'],
    [-0, '0'],
    [-9876.5, '-9,876.5'],
    [0.1, '0.1'], // the source's figure, not its binary expansion
    [123456789.12345679, '123,456,789.12345679'],
    [1e21, '1,000,000,000,000,000,000,000'],
    [null, '—'],
    [undefined, '—'],
  ])('shows the figure %s as %s', (value, shown) => {
    expect(formatAmount(value)).toBe(shown)
  })

  it('shows an absent receipt time as a dash and a present one as a local time', () => {
    expect(formatReceivedAt(null, 'en')).toBe('—')
    const shown = formatReceivedAt(Date.UTC(2026, 0, 2, 3, 4, 5), 'en')
    expect(shown).toMatch(/2026/)
    expect(formatReceivedAt(Date.UTC(2026, 0, 2, 3, 4, 5), 'zh')).toMatch(/2026/)
  })

  it('has twenty columns with the status pinned right, each with its texts in both languages', () => {
    expect(accountColumns.map((c) => c.id)).toEqual([
      'account',
      'connection_name',
      'adapter',
      'currency',
      'balance',
      'equity',
      'cash',
      'used_margin',
      'position_margin',
      'total_margin',
      'purchasing_power',
      'cash_excess',
      'reported_closed_pl',
      'realized_pl',
      'unrealized_pl',
      'futures_ote',
      'options_unrealized_pl',
      'commission',
      'status',
      'received',
    ])
    expect(accountColumns.filter((c) => c.pinnedRight).map((c) => [c.id, c.width])).toEqual([
      ['status', 190],
    ])
    for (const texts of [en.accounts, zh.accounts]) {
      for (const c of accountColumns) {
        expect(texts.columns[c.id as keyof typeof texts.columns], c.id).toBeTruthy()
        const tooltip = texts.tooltips[c.id as keyof typeof texts.tooltips]
        expect(Boolean(tooltip), c.id).toBe(c.tooltip)
      }
    }
    expect(accountColumns.filter((c) => c.tooltip)).toHaveLength(15)
  })

  it.each([
    ['en', 'Closed P&L (source period)', 'Local receipt time, not the source valuation time.'],
    ['zh', '平仓盈亏（来源周期）', '本地接收时间，并非来源估值时间。'],
  ] as const)('words the headers in %s', (locale, closedPl, received) => {
    const texts = locale === 'en' ? en.accounts : zh.accounts
    expect(texts.columns.reported_closed_pl).toBe(closedPl)
    expect(texts.tooltips.received).toBe(received)
  })

  it('keeps a row by adapter, connection, account and currency, an absent currency as null', () => {
    const row = {
      adapter_type: 'cqg',
      connection_id: 'c1',
      connection_name: 'Desk',
      account: { account_id: 'A1', currency: null },
    } as AccountRow
    expect(accountRowId(row)).toBe('["cqg","c1","A1",null]')
    const currency = accountColumns.find((c) => c.id === 'currency')!
    expect(currency.value(row)).toBeNull()
  })
})
