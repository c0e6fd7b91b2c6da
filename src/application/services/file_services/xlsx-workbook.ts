// The Excel export the community grid lacks: one sheet holding exactly the cells of the grid's own
// CSV export (so its filter, sort, column order and export formatting apply alike), texts in the
// shared-strings table, numbers as numbers where the grid's column holds numbers. The parts go
// into a ZIP archive stored without compression: the back end compresses a workbook's stored parts
// on its way to disk, off the page's thread, so the page spends no time deflating what would be
// deflated again.
import { zipSync, type Zippable } from 'fflate'

/** The cells of a CSV text (comma-separated, double quotes doubled inside quoted fields). */
export function parseCsvCells(text: string): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let cell = ''
  let quoted = false
  let any = false
  for (let index = 0; index < text.length; index += 1) {
    const c = text[index]!
    any = true
    if (quoted) {
      if (c === '"') {
        if (text[index + 1] === '"') {
          cell += '"'
          index += 1
        } else {
          quoted = false
        }
      } else {
        cell += c
      }
    } else if (c === '"') {
      quoted = true
    } else if (c === ',') {
      row.push(cell)
      cell = ''
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[index + 1] === '\n') index += 1
      row.push(cell)
      rows.push(row)
      row = []
      cell = ''
      any = false
    } else {
      cell += c
    }
  }
  if (any || row.length > 0) {
    row.push(cell)
    rows.push(row)
  }
  return rows
}

// A plain decimal number without a leading zero ("007" stays the text it was), or one with the
// en-US thousands separators a figure is shown with ("1,234,567.125").
const PLAIN_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/
const GROUPED_NUMBER = /^-?[1-9]\d{0,2}(?:,\d{3})+(?:\.\d+)?$/

/** The value a number cell holds for a cell text, or null when the text is no number. */
export function numberCellValue(text: string): string | null {
  const plain = PLAIN_NUMBER.test(text)
    ? text
    : GROUPED_NUMBER.test(text)
      ? text.replaceAll(',', '')
      : null
  return plain !== null && Number.isFinite(Number(plain)) ? plain : null
}

// What a text node or attribute value cannot hold as it is: the markup's own characters, a
// carriage return (which a reader would turn into a line feed), and the characters XML 1.0 has no
// place for (the control characters below U+0020 but tab, line feed and carriage return, U+FFFE,
// U+FFFF, a surrogate without its pair). Those are written as the workbook format's own escape,
// "_x" and four hexadecimal digits and "_", which a spreadsheet reads back as the character; so a
// text that holds such an escape literally has its "_" escaped as "_x005F_". One pass: a sheet
// holds up to millions of cells.
const XML_UNSAFE =
  // eslint-disable-next-line no-control-regex -- the control characters are what it finds
  /[&<>"\r]|[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]|_(?=x[0-9A-Fa-f]{4}_)/g
const XML_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  '\r': '&#13;',
}

function escapeXml(text: string): string {
  return text.replace(
    XML_UNSAFE,
    (c) => XML_ESCAPES[c] ?? `_x${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}_`,
  )
}

function columnName(index: number): string {
  let name = ''
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
    name = String.fromCharCode(65 + ((n - 1) % 26)) + name
  }
  return name
}

/** Whether the cell at (row, column) of the sheet is a number cell, when its text is a number. */
export type NumberCells = (row: number, column: number) => boolean

/**
 * The workbook's parts by path: one sheet of `cells`, where a cell that `numbers` names holds a
 * number when its text is one; every other cell keeps its text.
 */
export function workbookParts(
  cells: string[][],
  numbers: NumberCells = () => false,
  sheetName = 'Sheet1',
): Map<string, string> {
  const strings: string[] = []
  const stringIndex = new Map<string, number>()
  const sheetRows = cells.map((row, r) => {
    const rowCells = row.map((value, c) => {
      const ref = `${columnName(c)}${r + 1}`
      if (value === '') return ''
      const number = numbers(r, c) ? numberCellValue(value) : null
      if (number !== null) return `<c r="${ref}"><v>${number}</v></c>`
      let index = stringIndex.get(value)
      if (index === undefined) {
        index = strings.length
        strings.push(value)
        stringIndex.set(value, index)
      }
      return `<c r="${ref}" t="s"><v>${index}</v></c>`
    })
    return `<row r="${r + 1}">${rowCells.join('')}</row>`
  })
  const xml = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
  const main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
  const rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
  const parts = new Map<string, string>()
  parts.set(
    '[Content_Types].xml',
    `${xml}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
      '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' +
      '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
      '</Types>',
  )
  parts.set(
    '_rels/.rels',
    `${xml}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">` +
      `<Relationship Id="rId1" Type="${rel}/officeDocument" Target="xl/workbook.xml"/>` +
      '</Relationships>',
  )
  parts.set(
    'xl/workbook.xml',
    `${xml}<workbook xmlns="${main}" xmlns:r="${rel}"><sheets>` +
      `<sheet name="${escapeXml(sheetName)}" sheetId="1" r:id="rId1"/></sheets></workbook>`,
  )
  parts.set(
    'xl/_rels/workbook.xml.rels',
    `${xml}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">` +
      `<Relationship Id="rId1" Type="${rel}/worksheet" Target="worksheets/sheet1.xml"/>` +
      `<Relationship Id="rId2" Type="${rel}/sharedStrings" Target="sharedStrings.xml"/>` +
      `<Relationship Id="rId3" Type="${rel}/styles" Target="styles.xml"/>` +
      '</Relationships>',
  )
  parts.set(
    'xl/worksheets/sheet1.xml',
    `${xml}<worksheet xmlns="${main}"><sheetData>${sheetRows.join('')}</sheetData></worksheet>`,
  )
  parts.set(
    'xl/sharedStrings.xml',
    `${xml}<sst xmlns="${main}" count="${strings.length}" uniqueCount="${strings.length}">` +
      strings.map((s) => `<si><t xml:space="preserve">${escapeXml(s)}</t></si>`).join('') +
      '</sst>',
  )
  parts.set(
    'xl/styles.xml',
    `${xml}<styleSheet xmlns="${main}"><fonts count="1"><font/></fonts>` +
      '<fills count="1"><fill/></fills><borders count="1"><border/></borders>' +
      '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="1"><xf/></cellXfs>' +
      '</styleSheet>',
  )
  return parts
}

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

// A fixed time (1980-01-01 00:00, the first a ZIP entry can hold), so that the same rows give
// the same bytes.
const ENTRY_TIME = new Date(1980, 0, 1)

/** The workbook of `cells` (see `workbookParts`), as the blob the save sends. */
export function workbookFromCells(cells: string[][], numbers: NumberCells): Blob {
  const encoder = new TextEncoder()
  const files: Zippable = {}
  for (const [name, text] of workbookParts(cells, numbers)) files[name] = encoder.encode(text)
  const archive = zipSync(files, { level: 0, mtime: ENTRY_TIME })
  return new Blob([archive as Uint8Array<ArrayBuffer>], { type: XLSX_MIME })
}
