// The product-mappings CSV file of the bulk editor: one row per mapping (a product without
// mappings is one row with empty source fields), five columns. The reader is strict on purpose:
// a file it cannot read exactly as written is refused rather than guessed at, and nothing of a
// refused file reaches the draft.

import type { HalvoProduct, HalvoProductKind } from '@/shared/events.generated'
import {
  CsvTextError,
  guardCsvField,
  quoteCsvField,
  readCsvFileText,
  readCsvRecords,
  unguardCsvField,
} from '@/application/services/file_services/csv-text'

export const PRODUCT_MAPPINGS_CSV_HEADERS = [
  'halvo_product_id',
  'product_kind',
  'adapter_type',
  'adapter_exchange_name',
  'product_name',
] as const
export const PRODUCT_MAPPINGS_CSV_FILE_NAME = 'halvo-product-mappings.csv'
export const CSV_MAX_BYTES = 2 * 1024 * 1024
export const CSV_MAX_ROWS = 10_000
export const CSV_MAX_FIELDS = 5
export const CSV_MAX_PRODUCTS = 2_000
export const CSV_READ_TIMEOUT_MS = 5_000

export type CsvFailureReason = 'csvHeaders' | 'csvInvalid' | 'csvLimit' | 'csvRow' | 'csvReadFailed'

/** Why a file was refused; `row` (the header is row 1) for "csvRow". */
export class ProductMappingsCsvError extends Error {
  constructor(
    readonly reason: CsvFailureReason,
    readonly row?: number,
  ) {
    super(row === undefined ? reason : `${reason} (row ${row})`)
    this.name = 'ProductMappingsCsvError'
  }
}

const BOM = '\uFEFF'

/** The file's text: a byte-order mark, the header, then the products' rows by identifier. */
export function writeProductMappingsCsv(products: readonly HalvoProduct[]): string {
  const line = (fields: readonly string[]): string =>
    `${fields.map((f) => quoteCsvField(guardCsvField(f))).join(',')}\r\n`
  const sorted = [...products].sort((a, b) => a.id.localeCompare(b.id))
  let text = BOM + line(PRODUCT_MAPPINGS_CSV_HEADERS)
  for (const product of sorted) {
    if (product.mappings.length === 0) text += line([product.id, product.kind, '', '', ''])
    for (const m of product.mappings)
      text += line([
        product.id,
        product.kind,
        m.adapter_type,
        m.adapter_exchange_name,
        m.product_name,
      ])
  }
  return text
}

// The file's records; a text the strict reader refuses is "csvInvalid", a row of too many fields
// "csvLimit".
function records(text: string): string[][] {
  try {
    return readCsvRecords(text, CSV_MAX_FIELDS)
  } catch (failure) {
    if (failure instanceof CsvTextError)
      throw new ProductMappingsCsvError(
        failure.failure === 'tooManyFields' ? 'csvLimit' : 'csvInvalid',
      )
    throw failure
  }
}

function isKind(value: string): value is HalvoProductKind {
  return value === 'future' || value === 'forward'
}

/** The products of the file's text, in the order they first appear; throws what refuses it. */
export function parseProductMappingsCsv(text: string): HalvoProduct[] {
  const all = records(text)
  const [header, ...rows] = all
  if (header === undefined) throw new ProductMappingsCsvError('csvInvalid')
  if (
    header.length !== PRODUCT_MAPPINGS_CSV_HEADERS.length ||
    header.some((name, i) => name.trim() !== PRODUCT_MAPPINGS_CSV_HEADERS[i])
  )
    throw new ProductMappingsCsvError('csvHeaders')
  const products = new Map<string, HalvoProduct>()
  // Products that came as one row without a source: they take no further row.
  const sourceless = new Set<string>()
  let dataRows = 0
  for (const [index, raw] of rows.entries()) {
    const rowNumber = index + 2
    if (raw.every((f) => f.trim() === '')) continue
    dataRows += 1
    if (dataRows > CSV_MAX_ROWS) throw new ProductMappingsCsvError('csvLimit')
    const refused = new ProductMappingsCsvError('csvRow', rowNumber)
    if (raw.length < PRODUCT_MAPPINGS_CSV_HEADERS.length) throw refused
    const [id = '', kind = '', adapterType = '', exchange = '', name = ''] =
      raw.map(unguardCsvField)
    if (id === '' || !isKind(kind)) throw refused
    const empty = [adapterType, exchange, name].filter((f) => f === '').length
    if (empty !== 0 && empty !== 3) throw refused
    let product = products.get(id)
    if (product === undefined) {
      if (products.size >= CSV_MAX_PRODUCTS) throw new ProductMappingsCsvError('csvLimit')
      product = { id, kind, mappings: [] }
      products.set(id, product)
      if (empty !== 0) {
        sourceless.add(id)
        continue
      }
    } else {
      if (product.kind !== kind || sourceless.has(id) || empty !== 0) throw refused
      if (product.mappings.some((m) => m.adapter_type === adapterType)) throw refused
    }
    product.mappings.push({
      adapter_type: adapterType,
      adapter_exchange_name: exchange,
      product_name: name,
    })
  }
  if (products.size === 0) throw new ProductMappingsCsvError('csvInvalid')
  return [...products.values()]
}

/**
 * The products of a chosen file: its name must end in ".csv" and it may hold at most 2 MiB; a
 * read that has not finished within `timeoutMs` is given up ("csvReadFailed").
 */
export async function readProductMappingsCsv(
  file: File,
  timeoutMs: number = CSV_READ_TIMEOUT_MS,
): Promise<HalvoProduct[]> {
  if (!file.name.toLowerCase().endsWith('.csv')) throw new ProductMappingsCsvError('csvInvalid')
  let text: string
  try {
    text = await readCsvFileText(file, CSV_MAX_BYTES, timeoutMs)
  } catch (failure) {
    if (!(failure instanceof CsvTextError)) throw failure
    throw new ProductMappingsCsvError(
      failure.failure === 'tooLarge'
        ? 'csvLimit'
        : failure.failure === 'timedOut'
          ? 'csvReadFailed'
          : 'csvInvalid',
    )
  }
  return parseProductMappingsCsv(text)
}

/** Offers the products as "halvo-product-mappings.csv". */
export function downloadProductMappingsCsv(products: readonly HalvoProduct[]): void {
  const blob = new Blob([writeProductMappingsCsv(products)], { type: 'text/csv;charset=utf-8' })
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = PRODUCT_MAPPINGS_CSV_FILE_NAME
  document.body.append(link)
  link.click()
  link.remove()
  URL.revokeObjectURL(url)
}
