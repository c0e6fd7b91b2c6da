// Reading a CSV file the user picked, strictly: a file it cannot read exactly as written is
// refused rather than guessed at. The product-mappings editor and the order import read their
// files through it; each turns a refusal into its own message.

/** Why a file or its text was refused. */
export type CsvTextFailure = 'tooLarge' | 'unreadable' | 'timedOut' | 'malformed' | 'tooManyFields'

export class CsvTextError extends Error {
  constructor(readonly failure: CsvTextFailure) {
    super(failure)
    this.name = 'CsvTextError'
  }
}

const BOM = '\uFEFF'

// A spreadsheet reads a cell that begins with one of these as a formula (or strips it): a writer
// that keeps such a value text leads it with an apostrophe, which a reader takes off again.
export const FORMULA_STARTS: ReadonlySet<string> = new Set([
  '=',
  '+',
  '-',
  '@',
  '\t',
  '\r',
  '\n',
  "'",
])

/**
 * A field as a writer keeps it text: led by an apostrophe when it begins with one of
 * `FORMULA_STARTS` (an apostrophe included, so that one the value itself begins with survives the
 * reader's `unguardCsvField`).
 */
export function guardCsvField(value: string): string {
  return FORMULA_STARTS.has(value.charAt(0)) ? `'${value}` : value
}

/**
 * A field as its writer meant it: an apostrophe taken off only where `guardCsvField` puts one,
 * before one of `FORMULA_STARTS`; any other apostrophe is the value's own.
 */
export function unguardCsvField(value: string): string {
  return value.length > 1 && value.charAt(0) === "'" && FORMULA_STARTS.has(value.charAt(1))
    ? value.slice(1)
    : value
}

/** A field in double quotes, a quote inside doubled: it may then hold commas and line breaks. */
export function quoteCsvField(value: string): string {
  return `"${value.replaceAll('"', '""')}"`
}

/**
 * The records of a CSV text, each a list of raw fields, a leading byte-order mark ignored: rows
 * end at LF (a CR before it dropped), fields at commas; a quoted field may hold anything, a
 * doubled quote standing for one. A quote inside an unquoted field, text after a closing quote
 * or an unclosed quote is "malformed"; a record of more than `maxFields` fields "tooManyFields".
 */
export function readCsvRecords(text: string, maxFields: number): string[][] {
  const body = text.startsWith(BOM) ? text.slice(BOM.length) : text
  const rows: string[][] = []
  let row: string[] = []
  let field = ''
  let inQuotes = false
  let wasQuoted = false
  let i = 0
  const endField = (): void => {
    row.push(field)
    if (row.length > maxFields) throw new CsvTextError('tooManyFields')
    field = ''
    wasQuoted = false
  }
  const endRow = (): void => {
    endField()
    rows.push(row)
    row = []
  }
  while (i < body.length) {
    const c = body[i]
    if (inQuotes) {
      if (c === '"') {
        if (body[i + 1] === '"') {
          field += '"'
          i += 2
          continue
        }
        inQuotes = false
        wasQuoted = true
        i += 1
        continue
      }
      field += c
      i += 1
      continue
    }
    if (c === ',') {
      endField()
    } else if (c === '\n') {
      endRow()
    } else if (c === '\r' && body[i + 1] === '\n') {
      endRow()
      i += 1
    } else if (wasQuoted) {
      throw new CsvTextError('malformed')
    } else if (c === '"') {
      if (field.length > 0) throw new CsvTextError('malformed')
      inQuotes = true
    } else {
      field += c
    }
    i += 1
  }
  if (inQuotes) throw new CsvTextError('malformed')
  if (field.length > 0 || wasQuoted || row.length > 0) endRow()
  return rows
}

/**
 * The text of a picked file of at most `maxBytes` (as its size says and as its text takes in
 * UTF-8): "tooLarge" beyond, "unreadable" when it cannot be read, "timedOut" when the read has
 * not finished within `timeoutMs`.
 */
export async function readCsvFileText(
  file: Blob,
  maxBytes: number,
  timeoutMs: number,
): Promise<string> {
  if (file.size > maxBytes) throw new CsvTextError('tooLarge')
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new CsvTextError('timedOut')), timeoutMs)
  })
  let text: string
  try {
    text = await Promise.race([
      file.text().catch(() => {
        throw new CsvTextError('unreadable')
      }),
      late,
    ])
  } finally {
    clearTimeout(timer)
  }
  if (new TextEncoder().encode(text).length > maxBytes) throw new CsvTextError('tooLarge')
  return text
}
