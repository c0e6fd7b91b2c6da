import { afterEach, describe, expect, it, vi } from 'vitest'
import type { HalvoProduct } from '@/shared/events.generated'
import {
  CSV_MAX_BYTES,
  CSV_MAX_PRODUCTS,
  CSV_MAX_ROWS,
  ProductMappingsCsvError,
  parseProductMappingsCsv,
  readProductMappingsCsv,
  writeProductMappingsCsv,
} from './product-mappings-csv'

const HEADER = 'halvo_product_id,product_kind,adapter_type,adapter_exchange_name,product_name'

function csv(...rows: string[]): string {
  return [HEADER, ...rows].join('\r\n') + '\r\n'
}

function refusal(run: () => unknown): { reason: string; row?: number } | undefined {
  try {
    run()
  } catch (e) {
    if (e instanceof ProductMappingsCsvError) return { reason: e.reason, row: e.row }
    throw e
  }
  return undefined
}

const draft: HalvoProduct[] = [
  {
    id: 'CME\\ES',
    kind: 'future',
    mappings: [
      { adapter_type: 'vkm', adapter_exchange_name: 'CME', product_name: 'ES' },
      { adapter_type: 'cqg', adapter_exchange_name: 'CME', product_name: '=SUM(A1)' },
    ],
  },
  { id: 'ARB\\Q"X', kind: 'forward', mappings: [] },
  {
    id: 'LME\\CA',
    kind: 'forward',
    mappings: [{ adapter_type: 'ctp', adapter_exchange_name: "'quoted", product_name: '-1, "a"' }],
  },
]

describe('the product-mappings CSV file', () => {
  it('writes a mark, the quoted header and rows by identifier, each line ended by CR LF', () => {
    const text = writeProductMappingsCsv(draft)
    expect(text.startsWith('\uFEFF"halvo_product_id","product_kind",')).toBe(true)
    expect(text.endsWith('\r\n')).toBe(true)
    const lines = text.slice(1).split('\r\n')
    expect(lines.slice(1, -1)).toEqual([
      '"ARB\\Q""X","forward","","",""',
      '"CME\\ES","future","vkm","CME","ES"',
      `"CME\\ES","future","cqg","CME","'=SUM(A1)"`,
      `"LME\\CA","forward","ctp","''quoted","'-1, ""a"""`,
    ])
  })

  it('reads back what it wrote: the same products, mappings and values', () => {
    const read = parseProductMappingsCsv(writeProductMappingsCsv(draft))
    const byId = (list: HalvoProduct[]) => [...list].sort((a, b) => a.id.localeCompare(b.id))
    expect(byId(read)).toEqual(byId(draft))
  })

  it('trims the header names but never the data', () => {
    const header =
      ' halvo_product_id , product_kind,adapter_type,adapter_exchange_name, product_name'
    expect(parseProductMappingsCsv(`${header}\nP,future,vkm, X ,A\n`)).toEqual([
      {
        id: 'P',
        kind: 'future',
        mappings: [{ adapter_type: 'vkm', adapter_exchange_name: ' X ', product_name: 'A' }],
      },
    ])
  })

  it('skips blank rows and takes LF alone as a line end', () => {
    const text = `${HEADER}\n\n , , , , \nP,future,vkm,X,A\nP,future,cqg,X,"A,B"`
    expect(parseProductMappingsCsv(text)).toEqual([
      {
        id: 'P',
        kind: 'future',
        mappings: [
          { adapter_type: 'vkm', adapter_exchange_name: 'X', product_name: 'A' },
          { adapter_type: 'cqg', adapter_exchange_name: 'X', product_name: 'A,B' },
        ],
      },
    ])
  })

  const many = (count: number, row: (i: number) => string) =>
    Array.from({ length: count }, (_, i) => row(i))

  it.each<[string, string, { reason: string; row?: number }]>([
    ['an empty file', '', { reason: 'csvInvalid' }],
    ['a header only', csv(), { reason: 'csvInvalid' }],
    ['another header', 'id,kind,type,exchange,name\r\n', { reason: 'csvHeaders' }],
    [
      'a header in another order',
      csv().replace('product_kind,adapter_type', 'adapter_type,product_kind'),
      { reason: 'csvHeaders' },
    ],
    ['an unclosed quote', csv('P,future,vkm,X,"A'), { reason: 'csvInvalid' }],
    ['a quote inside an unquoted field', csv('P,future,vkm,X,A"B'), { reason: 'csvInvalid' }],
    ['text after a closing quote', csv('P,future,vkm,"X"Y,A'), { reason: 'csvInvalid' }],
    ['a row of six fields', csv('P,future,vkm,X,A,extra'), { reason: 'csvLimit' }],
    ['a row of four fields', csv('P,future,vkm,X'), { reason: 'csvRow', row: 2 }],
    ['an empty identifier', csv(',future,vkm,X,A'), { reason: 'csvRow', row: 2 }],
    ['a kind of no known name', csv('P,Future,vkm,X,A'), { reason: 'csvRow', row: 2 }],
    ['source fields only partly empty', csv('P,future,vkm,,A'), { reason: 'csvRow', row: 2 }],
    [
      'one product of two kinds',
      csv('P,future,vkm,X,A', 'P,forward,cqg,X,A'),
      { reason: 'csvRow', row: 3 },
    ],
    [
      'a row after an empty-source row',
      csv('P,future,,,', 'P,future,vkm,X,A'),
      { reason: 'csvRow', row: 3 },
    ],
    [
      'an empty-source row after mappings',
      csv('P,future,vkm,X,A', 'P,future,,,'),
      { reason: 'csvRow', row: 3 },
    ],
    [
      'one adapter type twice',
      csv('Q,future,cqg,X,A', 'P,future,vkm,X,A', 'P,future,vkm,Y,B'),
      { reason: 'csvRow', row: 4 },
    ],
    [
      'a row number counting blank rows',
      csv('P,future,vkm,X,A', '', 'P,future,vkm,Y,B'),
      { reason: 'csvRow', row: 4 },
    ],
    [
      'one product too many',
      csv(...many(CSV_MAX_PRODUCTS + 1, (i) => `P${i},future,,,`)),
      { reason: 'csvLimit' },
    ],
    [
      'one row too many',
      csv(...many(CSV_MAX_ROWS + 1, (i) => `P${i % 2},future,t${i},X,A`)),
      { reason: 'csvLimit' },
    ],
  ])('refuses %s', (_name, text, expected) => {
    expect(refusal(() => parseProductMappingsCsv(text))).toEqual(
      expected.row === undefined ? { reason: expected.reason, row: undefined } : expected,
    )
  })

  it('takes as many products and rows as allowed', () => {
    const products = many(CSV_MAX_PRODUCTS, (i) => `P${i},future,vkm,X,A${i}`)
    const rest = many(
      CSV_MAX_ROWS - CSV_MAX_PRODUCTS,
      (i) => `P${i % CSV_MAX_PRODUCTS},future,t${Math.floor(i / CSV_MAX_PRODUCTS)},X,B`,
    )
    expect(parseProductMappingsCsv(csv(...products, ...rest))).toHaveLength(CSV_MAX_PRODUCTS)
  })
})

describe('reading a chosen file', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each<[string, File, string]>([
    ['a name not ending in .csv', new File([csv('P,future,vkm,X,A')], 'map.txt'), 'csvInvalid'],
    ['one byte over 2 MiB', new File(['x'.repeat(CSV_MAX_BYTES + 1)], 'map.csv'), 'csvLimit'],
  ])('refuses %s before reading it', async (_name, file, reason) => {
    await expect(readProductMappingsCsv(file)).rejects.toMatchObject({ reason })
  })

  it('reads a file whose name ends in .CSV', async () => {
    const read = await readProductMappingsCsv(new File([csv('P,future,vkm,X,A')], 'MAP.CSV'))
    expect(read.map((p) => p.id)).toEqual(['P'])
  })

  it('gives up a read that takes longer than five seconds', async () => {
    vi.useFakeTimers()
    const file = new File([csv('P,future,vkm,X,A')], 'map.csv')
    vi.spyOn(file, 'text').mockReturnValue(new Promise<string>(() => undefined))
    const read = readProductMappingsCsv(file)
    const settled = expect(read).rejects.toMatchObject({ reason: 'csvReadFailed' })
    await vi.advanceTimersByTimeAsync(4_999)
    await vi.advanceTimersByTimeAsync(1)
    await settled
  })
})
