import { describe, expect, it } from 'vitest'
import type {
  HalvoContractCatalog,
  HalvoProduct,
  ProductSourceMapping,
} from '@/shared/events.generated'
import {
  MAX_PRODUCT_BATCH_EDITS,
  addFromReferenceAdapter,
  batchOf,
  displayFormatChange,
  keepDraft,
  productShapeError,
  rebuildRows,
  rowIssues,
  savedRow,
  singleDraftError,
  stageImport,
  suggestMappings,
  useSavedProduct,
  type BulkRow,
} from './product-edits'

const map = (adapter_type: string, exchange: string, name: string): ProductSourceMapping => ({
  adapter_type,
  adapter_exchange_name: exchange,
  product_name: name,
})
const product = (
  id: string,
  mappings: ProductSourceMapping[] = [],
  kind: HalvoProduct['kind'] = 'future',
): HalvoProduct => ({ id, kind, mappings })

function catalogOf(products: HalvoProduct[], discovered: ProductSourceMapping[] = []) {
  return {
    products,
    display_formats: { future: 'yymm', forward: 'ddmmyy' },
    legacy_contract_count: 0,
    contract_labels: {},
    contracts: [],
    sources: discovered.map((m) => ({
      source: { ...m, term: '202503', native_code: 'N' },
      halvo_contract_id: null,
    })),
  } satisfies HalvoContractCatalog
}

function newRow(key: string, p: HalvoProduct): BulkRow {
  return { key, expected: null, product: p, deleted: false, suggested: false }
}

describe('the shape of a draft product', () => {
  const es = product('CME\\ES', [map('vkm', 'CME', 'ES')])
  it.each<[string, HalvoProduct, HalvoProduct | null, string | null]>([
    ['a sound product', es, null, null],
    ['a trailing space', product('CME\\ES '), null, 'invalidProductId'],
    ['one part', product('CMEES'), null, 'invalidProductId'],
    ['three parts', product('CME\\ES\\202503'), null, 'invalidProductId'],
    ['an empty part', product('\\ES'), null, 'invalidProductId'],
    ['a slash', product('CME\\E/S'), null, 'invalidProductId'],
    ['a control character', product('CME\\E\u0085S'), null, 'invalidProductId'],
    ['another kind of a saved product', { ...es, kind: 'forward' }, es, 'invalidRequest'],
    [
      'an adapter type with a capital',
      product('CME\\ES', [map('Vkm', 'CME', 'ES')]),
      null,
      'invalidMapping',
    ],
    ['a blank exchange', product('CME\\ES', [map('vkm', '', 'ES')]), null, 'invalidMapping'],
    [
      'a name with a space at its end',
      product('CME\\ES', [map('vkm', 'CME', 'ES ')]),
      null,
      'invalidMapping',
    ],
    ['a space inside a name', product('CME\\ES', [map('vkm', 'CME', 'E S')]), null, null],
    [
      'two mappings of one type',
      product('CME\\ES', [map('vkm', 'CME', 'ES'), map('vkm', 'CME', 'E2')]),
      null,
      'duplicateAdapter',
    ],
  ])('%s', (_name, draft, saved, error) => {
    expect(productShapeError(draft, saved)).toBe(error)
  })
})

describe('the single editor', () => {
  const es = product('CME\\ES', [map('vkm', 'CME', 'ES')])
  const catalog = catalogOf([es], [map('cqg', 'CME', 'EP'), map('vkm', 'CME', 'ES')])
  it.each<[string, HalvoProduct, HalvoProduct | null, string | null]>([
    [
      'a new product of a discovered source',
      product('CME\\EP', [map('cqg', 'CME', 'EP')]),
      null,
      null,
    ],
    ['a new product of an existing identifier', product('CME\\ES'), null, 'duplicateId'],
    [
      'a source nobody discovered',
      product('CME\\NQ', [map('cqg', 'CME', 'NQ')]),
      null,
      'unknownSource',
    ],
    [
      'a source another product maps',
      product('CME\\E2', [map('vkm', 'CME', 'ES')]),
      null,
      'sourceConflict',
    ],
    [
      'the saved product keeping its own source',
      { ...es, mappings: [...es.mappings, map('cqg', 'CME', 'EP')] },
      es,
      null,
    ],
  ])('%s', (_name, draft, saved, error) => {
    expect(singleDraftError(draft, saved, catalog)).toBe(error)
  })
})

describe('the bulk rows', () => {
  const a = product('X\\A', [map('vkm', 'X', 'A')])
  const b = product('X\\B', [map('vkm', 'X', 'B')])
  const discovered = [map('vkm', 'X', 'A'), map('vkm', 'X', 'B'), map('cqg', 'X', 'A')]
  const catalog = catalogOf([a, b], discovered)
  const swapped = (first: 'a' | 'b') => {
    const rowA = { ...savedRow(a), product: product('X\\A', [map('vkm', 'X', 'B')]) }
    const rowB = { ...savedRow(b), product: product('X\\B', [map('vkm', 'X', 'A')]) }
    return first === 'a' ? [rowA, rowB] : [rowB, rowA]
  }

  it.each<[string, BulkRow[], Record<string, string[]>]>([
    ['the saved rows', [savedRow(a), savedRow(b)], {}],
    ['a source swapped, A first', swapped('a'), {}],
    ['a source swapped, B first', swapped('b'), {}],
    [
      'a source taken without giving it up',
      [savedRow(a), { ...savedRow(b), product: product('X\\B', [map('vkm', 'X', 'A')]) }],
      { 'saved:X\\A': ['sourceConflict'], 'saved:X\\B': ['sourceConflict'] },
    ],
    [
      'a new row of an existing identifier',
      [savedRow(a), savedRow(b), newRow('new:1', product('X\\A'))],
      { 'saved:X\\A': ['duplicateId'], 'new:1': ['staleEdit', 'duplicateId'] },
    ],
    [
      'a source nobody discovered',
      [savedRow(a), savedRow(b), newRow('new:1', product('X\\C', [map('cqg', 'X', 'C')]))],
      { 'new:1': ['unknownSource'] },
    ],
    [
      'a deleted row keeps its source out of conflicts',
      [
        { ...savedRow(a), deleted: true },
        savedRow(b),
        newRow('new:1', product('X\\C', [map('vkm', 'X', 'A')])),
      ],
      {},
    ],
  ])('%s', (_name, rows, expected) => {
    expect(Object.fromEntries(rowIssues(rows, catalog))).toEqual(expected)
  })

  it('marks a changed row whose saved product moved as stale, and each choice settles it', () => {
    const moved = product('X\\A', [map('vkm', 'X', 'A'), map('cqg', 'X', 'A')])
    const later = catalogOf([moved, b], discovered)
    const edited: BulkRow = { ...savedRow(a), product: product('X\\A', []) }
    expect(rowIssues([edited], later).get('saved:X\\A')).toEqual(['staleEdit'])
    // An unchanged row follows the catalogue without a word.
    expect(rowIssues([savedRow(a)], later).size).toBe(0)

    const used = useSavedProduct(edited, later)
    expect(used?.product).toEqual(moved)
    expect(rowIssues(used ? [used] : [], later).size).toBe(0)

    const kept = keepDraft(edited, later)
    expect(kept?.product).toEqual(edited.product)
    expect(kept?.expected).toEqual(moved)
    expect(rowIssues(kept ? [kept] : [], later).size).toBe(0)

    const gone = catalogOf([b], discovered)
    expect(useSavedProduct(edited, gone)).toBeNull()
    expect(keepDraft({ ...savedRow(a), deleted: true }, gone)).toBeNull()
  })

  it('sends deletes, updates and creates in row order, between one and the limit', () => {
    const rows: BulkRow[] = [
      newRow('new:1', product('X\\C')),
      { ...savedRow(a), deleted: true },
      { ...savedRow(b), product: product('X\\B', []) },
    ]
    expect(batchOf(rows)).toEqual({
      kind: 'batch',
      changes: [
        { kind: 'create', product: product('X\\C') },
        { kind: 'delete', expected: a },
        { kind: 'update', expected: b, product: product('X\\B', []) },
      ],
    })
    expect(batchOf([savedRow(a), savedRow(b)])).toBeNull()
    const fresh = (n: number) =>
      Array.from({ length: n }, (_, i) => newRow(`new:${i + 1}`, product(`X\\P${i}`)))
    expect(batchOf(fresh(MAX_PRODUCT_BATCH_EDITS))?.changes).toHaveLength(MAX_PRODUCT_BATCH_EDITS)
    expect(batchOf(fresh(MAX_PRODUCT_BATCH_EDITS + 1))).toBeNull()
  })

  it('suggests a free source of the same names only where it is the one candidate', () => {
    const twin = catalogOf([a, b], [...discovered, map('cqg', 'X', 'B')])
    const rows = [
      savedRow(a),
      savedRow(b),
      newRow('new:1', product('X\\D', [map('vkm', 'X', 'A')])),
    ]
    const suggested = suggestMappings(rows, new Set(['saved:X\\A', 'new:1']), twin, 'cqg')
    // A takes cqg X A first; the new row's only candidate is then gone; B is not shown.
    expect(suggested.map((r) => [r.key, r.suggested, r.product.mappings.length])).toEqual([
      ['saved:X\\A', true, 2],
      ['saved:X\\B', false, 1],
      ['new:1', false, 1],
    ])
  })

  it('keeps the changed rows when the catalogue is replaced and rebuilds the others', () => {
    const c = product('X\\C', [map('cqg', 'X', 'A')])
    const rows: BulkRow[] = [
      savedRow(a),
      { ...savedRow(b), product: product('X\\B', []) },
      newRow('new:1', product('X\\N')),
    ]
    const later = catalogOf([product('X\\A', []), b, c], discovered)
    expect(rebuildRows(rows, later).map((r) => [r.key, r.product.mappings.length])).toEqual([
      ['saved:X\\A', 0],
      ['saved:X\\B', 0],
      ['saved:X\\C', 1],
      ['new:1', 0],
    ])
  })

  it('adds the free products of a reference adapter that match the filter, within the limit', () => {
    let n = 0
    const next = () => `new:${++n}`
    const more = catalogOf([a, b], [...discovered, map('cqg', 'Y', 'ZA'), map('cqg', 'X', 'Q')])
    const rows = [savedRow(a), savedRow(b)]
    const added = addFromReferenceAdapter(rows, more, 'cqg', 'a', 'forward', next)
    expect(added === 'csvLimit' ? added : added.slice(2).map((r) => r.product)).toEqual([
      product('X\\A', [map('cqg', 'X', 'A')], 'forward'),
      product('Y\\ZA', [map('cqg', 'Y', 'ZA')], 'forward'),
    ])
    const full = Array.from({ length: MAX_PRODUCT_BATCH_EDITS - 1 }, (_, i) =>
      newRow(`new:f${i}`, product(`F\\P${i}`)),
    )
    expect(addFromReferenceAdapter(full, more, 'cqg', '', 'future', next)).toBe('csvLimit')
  })

  it('stages an import over the rows of its identifiers and adds the others, removing none', () => {
    let n = 0
    const rows = [{ ...savedRow(a), deleted: true, suggested: true }, savedRow(b)]
    const staged = stageImport(
      rows,
      [product('X\\A', [map('cqg', 'X', 'A')]), product('X\\E')],
      () => `new:${++n}`,
    )
    expect(staged.map((r) => [r.key, r.deleted, r.suggested, r.product.mappings.length])).toEqual([
      ['saved:X\\A', false, false, 1],
      ['saved:X\\B', false, false, 1],
      ['new:1', false, false, 0],
    ])
  })
})

describe('the display-format selectors', () => {
  const current = { future: 'yymm', forward: 'ddmmyy' } as const
  it.each([
    ['the current futures format', 'future', 'yymm', null],
    ['the current forwards format', 'forward', 'ddmmyy', null],
    [
      'the other futures format',
      'future',
      'mmyy',
      {
        kind: 'set_display_formats',
        expected: current,
        formats: { future: 'mmyy', forward: 'ddmmyy' },
      },
    ],
    [
      'the other forwards format',
      'forward',
      'yymmdd',
      {
        kind: 'set_display_formats',
        expected: current,
        formats: { future: 'yymm', forward: 'yymmdd' },
      },
    ],
  ] as const)('choosing %s', (_name, kind, value, sent) => {
    expect(displayFormatChange(current, kind, value)).toEqual(sent)
  })
})
