import { describe, expect, it } from 'vitest'
import type { HalvoContractCatalog } from '@/shared/events.generated'
import { instrumentPriceSymbol, panelPriceSource } from './use-panel-prices'

const catalog = { contracts: [{ id: 'CME\\ES\\202503' }] } as unknown as HalvoContractCatalog
const native = JSON.stringify(['adapter', 'cqg', 'CME', 'EP', '202503', 'F.US.EPH25'])

describe('instrumentPriceSymbol', () => {
  it.each([
    ['a contract symbol, as typed', ' CME\\ES\\202703 ', null, 'CME\\ES\\202703'],
    [
      'a catalogue contract id, by its catalogue key',
      'CME\\ES\\202503',
      catalog,
      '["halvo","CME\\\\ES\\\\202503"]',
    ],
    ['a catalogue key', '["halvo","CME\\\\ES\\\\202503"]', null, '["halvo","CME\\\\ES\\\\202503"]'],
    ['a native key, as it is', native, null, native],
    ['a product only', 'CME\\ES', null, null],
    ['a date still being typed', 'CME\\ES\\', null, null],
    ['nothing', '  ', null, null],
    ['no instrument', null, null, null],
  ] as const)('%s', (_name, key, view, symbol) => {
    expect(instrumentPriceSymbol(key, view)).toBe(symbol)
  })
})

describe('panelPriceSource', () => {
  it('names the panel in its window, as the back end files a panel source', () => {
    expect(
      panelPriceSource({ windowLabel: 'main', dockviewKey: 'dashboard', panelId: 'order-entry' }),
    ).toEqual({
      kind: 'window',
      source: 'main',
      primaryId: 'dashboard',
      subId: 'order-entry',
    })
  })
})
