// The own catalogue editors' rules over a draft: the shape of a product, the adapter products it
// may map, the rows of the bulk editor (changed, stale, their issues, suggestions, an import
// staged) and the one batch a save sends. These checks are feedback on the draft only: the back
// end checks every change again and decides.

import type {
  ContractDisplayFormat,
  ContractDisplayFormats,
  HalvoContractCatalog,
  HalvoProduct,
  HalvoProductEdit,
  HalvoProductMutation,
  ProductSourceMapping,
} from '@/shared/events.generated'

/** The most changes one batch may carry. */
export const MAX_PRODUCT_BATCH_EDITS = 2_000

export type ProductIssue =
  | 'invalidProductId'
  | 'invalidRequest'
  | 'invalidMapping'
  | 'duplicateAdapter'
  | 'duplicateId'
  | 'unknownSource'
  | 'sourceConflict'
  | 'staleEdit'

/** The JSON text of ["product-source", adapter type, exchange, product]. */
export function sourceKey(m: ProductSourceMapping): string {
  return JSON.stringify(['product-source', m.adapter_type, m.adapter_exchange_name, m.product_name])
}

// U+0000 to U+001F and U+007F to U+009F.
function hasControl(text: string): boolean {
  for (const c of text) {
    const code = c.codePointAt(0) ?? 0
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f)) return true
  }
  return false
}
const WHITE_SPACE = /\s/u
const ADAPTER_TYPE = /^[a-z0-9_]+$/

function idPartValid(part: string): boolean {
  return part !== '' && !WHITE_SPACE.test(part) && !part.includes('/') && !hasControl(part)
}

function nameValid(name: string): boolean {
  return name !== '' && name.trim() === name && !hasControl(name)
}

/**
 * The first shape error of `product` (an edit of `saved` must keep its identifier and kind), or
 * null.
 */
export function productShapeError(
  product: HalvoProduct,
  saved: HalvoProduct | null = null,
): ProductIssue | null {
  const parts = product.id.split('\\')
  if (parts.length !== 2 || !parts.every(idPartValid)) return 'invalidProductId'
  if (product.kind !== 'future' && product.kind !== 'forward') return 'invalidRequest'
  if (saved && (saved.id !== product.id || saved.kind !== product.kind)) return 'invalidRequest'
  const types = new Set<string>()
  for (const m of product.mappings) {
    if (
      !ADAPTER_TYPE.test(m.adapter_type) ||
      !nameValid(m.adapter_exchange_name) ||
      !nameValid(m.product_name)
    )
      return 'invalidMapping'
    if (types.has(m.adapter_type)) return 'duplicateAdapter'
    types.add(m.adapter_type)
  }
  return null
}

function productLevel(m: ProductSourceMapping): ProductSourceMapping {
  return {
    adapter_type: m.adapter_type,
    adapter_exchange_name: m.adapter_exchange_name,
    product_name: m.product_name,
  }
}

/** The adapter products discovered by the catalogue (its sources), by source key. */
export function discoveredSources(
  catalog: HalvoContractCatalog,
): Map<string, ProductSourceMapping> {
  const found = new Map<string, ProductSourceMapping>()
  for (const s of catalog.sources) found.set(sourceKey(s.source), productLevel(s.source))
  return found
}

/**
 * What a product being edited may map: the discovered sources, every own product's mappings and
 * the saved mappings of `editing`, by source key.
 */
export function sourceChoices(
  catalog: HalvoContractCatalog,
  editing: HalvoProduct | null = null,
): Map<string, ProductSourceMapping> {
  const choices = discoveredSources(catalog)
  const add = (m: ProductSourceMapping) => choices.set(sourceKey(m), productLevel(m))
  for (const product of catalog.products) product.mappings.forEach(add)
  editing?.mappings.forEach(add)
  return choices
}

/** The single editor's check of its draft; `saved` is the record it edits (none: a new one). */
export function singleDraftError(
  draft: HalvoProduct,
  saved: HalvoProduct | null,
  catalog: HalvoContractCatalog,
): ProductIssue | null {
  const shape = productShapeError(draft, saved)
  if (shape) return shape
  if (!saved && catalog.products.some((p) => p.id === draft.id)) return 'duplicateId'
  const choices = sourceChoices(catalog, saved)
  if (draft.mappings.some((m) => !choices.has(sourceKey(m)))) return 'unknownSource'
  const owners = new Map<string, string>()
  for (const p of catalog.products) for (const m of p.mappings) owners.set(sourceKey(m), p.id)
  const others = draft.mappings.some((m) => {
    const owner = owners.get(sourceKey(m))
    return owner !== undefined && owner !== (saved?.id ?? draft.id)
  })
  return others ? 'sourceConflict' : null
}

export interface BulkRow {
  /** "saved:<id>" for a row of the catalogue, "new:<n>" for an added one. */
  key: string
  expected: HalvoProduct | null
  product: HalvoProduct
  deleted: boolean
  suggested: boolean
}

function copy(product: HalvoProduct): HalvoProduct {
  return { id: product.id, kind: product.kind, mappings: product.mappings.map(productLevel) }
}

export function savedRow(product: HalvoProduct): BulkRow {
  return {
    key: `saved:${product.id}`,
    expected: copy(product),
    product: copy(product),
    deleted: false,
    suggested: false,
  }
}

function sameSources(a: HalvoProduct, b: HalvoProduct): boolean {
  const keys = (p: HalvoProduct) => new Set(p.mappings.map(sourceKey))
  const left = keys(a)
  const right = keys(b)
  return left.size === right.size && [...left].every((k) => right.has(k))
}

// Equal as the back end compares a stale edit: identifier, kind and the mappings in order.
function sameStored(a: HalvoProduct, b: HalvoProduct): boolean {
  return (
    a.id === b.id &&
    a.kind === b.kind &&
    a.mappings.length === b.mappings.length &&
    a.mappings.every((m, i) => {
      const other = b.mappings[i]
      return other !== undefined && sourceKey(m) === sourceKey(other)
    })
  )
}

/** Deleted with a saved product, or a draft that differs from it (mapping order aside). */
export function rowChanged(row: BulkRow): boolean {
  if (!row.expected) return !row.deleted
  if (row.deleted) return true
  return (
    row.product.id !== row.expected.id ||
    row.product.kind !== row.expected.kind ||
    !sameSources(row.product, row.expected)
  )
}

/** A changed row the catalogue has moved past: its saved product differs, or its new id exists. */
export function rowStale(row: BulkRow, catalog: HalvoContractCatalog): boolean {
  if (!rowChanged(row)) return false
  if (!row.expected) return catalog.products.some((p) => p.id === row.product.id)
  const current = catalog.products.find((p) => p.id === row.expected?.id)
  return !current || !sameStored(current, row.expected)
}

/** Every row's issues (rows without any left out), over all rows at once. */
export function rowIssues(
  rows: readonly BulkRow[],
  catalog: HalvoContractCatalog,
): Map<string, ProductIssue[]> {
  const issues = new Map<string, ProductIssue[]>()
  const note = (row: BulkRow, issue: ProductIssue) => {
    const list = issues.get(row.key) ?? []
    if (!list.includes(issue)) list.push(issue)
    issues.set(row.key, list)
  }
  const live = rows.filter((r) => !r.deleted)
  const discovered = discoveredSources(catalog)
  const byId = new Map<string, BulkRow[]>()
  const bySource = new Map<string, BulkRow[]>()
  for (const row of rows) if (rowStale(row, catalog)) note(row, 'staleEdit')
  for (const row of live) {
    const shape = productShapeError(row.product, row.expected)
    if (shape) note(row, shape)
    byId.set(row.product.id, [...(byId.get(row.product.id) ?? []), row])
    const saved = new Set(row.expected?.mappings.map(sourceKey) ?? [])
    for (const m of row.product.mappings) {
      const key = sourceKey(m)
      if (!discovered.has(key) && !saved.has(key)) note(row, 'unknownSource')
      bySource.set(key, [...(bySource.get(key) ?? []), row])
    }
  }
  for (const group of [...byId.values()])
    if (group.length > 1) group.forEach((r) => note(r, 'duplicateId'))
  for (const group of [...bySource.values()])
    if (group.length > 1) group.forEach((r) => note(r, 'sourceConflict'))
  return issues
}

/** "Use saved": the catalogue's product replaces the draft; none: the row goes. */
export function useSavedProduct(row: BulkRow, catalog: HalvoContractCatalog): BulkRow | null {
  const current = catalog.products.find((p) => p.id === (row.expected?.id ?? row.product.id))
  if (!current) return null
  return { ...savedRow(current), key: row.key }
}

/**
 * "Keep draft": the catalogue's product becomes the row's saved product. A kind change keeps the
 * row as it is; a deleted row whose product is gone goes.
 */
export function keepDraft(row: BulkRow, catalog: HalvoContractCatalog): BulkRow | null {
  const current = catalog.products.find((p) => p.id === (row.expected?.id ?? row.product.id))
  if (!current) return row.deleted ? null : { ...row, expected: null }
  if (current.kind !== row.product.kind) return row
  return { ...row, expected: copy(current) }
}

/** The rows' changes as one batch, in row order; none when it would be empty or too large. */
export type ProductBatch = Extract<HalvoProductMutation, { kind: 'batch' }>

export function batchOf(rows: readonly BulkRow[]): ProductBatch | null {
  const changes: HalvoProductEdit[] = []
  for (const row of rows) {
    if (!rowChanged(row)) continue
    if (row.deleted && row.expected) changes.push({ kind: 'delete', expected: copy(row.expected) })
    else if (row.expected)
      changes.push({ kind: 'update', expected: copy(row.expected), product: copy(row.product) })
    else changes.push({ kind: 'create', product: copy(row.product) })
  }
  if (changes.length === 0 || changes.length > MAX_PRODUCT_BATCH_EDITS) return null
  return { kind: 'batch', changes }
}

/**
 * Suggestions for `adapterType` on the `shown` rows: a discovered source of that type that no row
 * owns, with the exchange and product names of one of a row's mappings, is given to the row when
 * it is the row's only such candidate; each candidate goes to one row at most.
 */
export function suggestMappings(
  rows: readonly BulkRow[],
  shown: ReadonlySet<string>,
  catalog: HalvoContractCatalog,
  adapterType: string,
): BulkRow[] {
  const owned = new Set(rows.flatMap((r) => r.product.mappings.map(sourceKey)))
  const free = new Map(
    [...discoveredSources(catalog)].filter(
      ([key, m]) => m.adapter_type === adapterType && !owned.has(key),
    ),
  )
  return rows.map((row) => {
    if (!shown.has(row.key) || row.deleted) return row
    if (row.product.mappings.some((m) => m.adapter_type === adapterType)) return row
    const candidates = new Set<string>()
    for (const m of row.product.mappings) {
      const key = sourceKey({ ...m, adapter_type: adapterType })
      if (free.has(key)) candidates.add(key)
    }
    const [key] = candidates
    if (candidates.size !== 1 || key === undefined) return row
    const source = free.get(key)
    if (!source) return row
    free.delete(key)
    return {
      ...row,
      product: { ...row.product, mappings: [...row.product.mappings, source] },
      suggested: true,
    }
  })
}

/**
 * Stages imported products: each replaces the draft of the row of its identifier (its deletion
 * and suggestion marks cleared); the others become new rows. No row is removed.
 */
export function stageImport(
  rows: readonly BulkRow[],
  imported: readonly HalvoProduct[],
  nextNewKey: () => string,
): BulkRow[] {
  const staged = rows.map((r) => ({ ...r }))
  for (const product of imported) {
    const row = staged.find((r) => r.product.id === product.id)
    if (row) {
      row.product = copy(product)
      row.deleted = false
      row.suggested = false
    } else {
      staged.push({
        key: nextNewKey(),
        expected: null,
        product: copy(product),
        deleted: false,
        suggested: false,
      })
    }
  }
  return staged
}

/**
 * The change a display-format selector sends when `value` is chosen for `kind`: the current
 * formats as `expected`, that one value replaced; none when it is the current value.
 */
export function displayFormatChange(
  current: ContractDisplayFormats,
  kind: keyof ContractDisplayFormats,
  value: ContractDisplayFormat,
): HalvoProductMutation | null {
  if (current[kind] === value) return null
  return {
    kind: 'set_display_formats',
    expected: { ...current },
    formats: { ...current, [kind]: value },
  }
}

/**
 * The rows after the catalogue was replaced: changed rows stay (in the place of the product they
 * own, or at the end), every other row is rebuilt from the new catalogue.
 */
export function rebuildRows(rows: readonly BulkRow[], catalog: HalvoContractCatalog): BulkRow[] {
  const changed = rows.filter(rowChanged)
  const placed = new Set<BulkRow>()
  const ownerOf = (id: string) =>
    changed.find((r) => !placed.has(r) && (r.expected?.id === id || r.product.id === id))
  const rebuilt: BulkRow[] = []
  for (const product of catalog.products) {
    const owner = ownerOf(product.id)
    if (owner) {
      placed.add(owner)
      rebuilt.push(owner)
    } else if (!changed.some((r) => r.expected?.id === product.id || r.product.id === product.id)) {
      rebuilt.push(savedRow(product))
    }
  }
  return [...rebuilt, ...changed.filter((r) => !placed.has(r))]
}

/**
 * Rows added from a reference adapter: every source choice of `adapterType` that no row owns and
 * whose exchange or product name holds `filter` (any case) becomes a new product "<exchange>\<name>"
 * of `kind` with that one mapping. "csvLimit" when the changes would then exceed the batch limit.
 */
export function addFromReferenceAdapter(
  rows: readonly BulkRow[],
  catalog: HalvoContractCatalog,
  adapterType: string,
  filter: string,
  kind: HalvoProduct['kind'],
  nextNewKey: () => string,
): BulkRow[] | 'csvLimit' {
  const owned = new Set(rows.flatMap((r) => r.product.mappings.map(sourceKey)))
  const needle = filter.toLowerCase()
  const added = [...sourceChoices(catalog).entries()]
    .filter(([key, m]) => m.adapter_type === adapterType && !owned.has(key))
    .filter(
      ([, m]) =>
        m.adapter_exchange_name.toLowerCase().includes(needle) ||
        m.product_name.toLowerCase().includes(needle),
    )
    .map(([, m]) => m)
  if (rows.filter(rowChanged).length + added.length > MAX_PRODUCT_BATCH_EDITS) return 'csvLimit'
  return [
    ...rows,
    ...added.map((m) => ({
      key: nextNewKey(),
      expected: null,
      product: { id: `${m.adapter_exchange_name}\\${m.product_name}`, kind, mappings: [m] },
      deleted: false,
      suggested: false,
    })),
  ]
}
