// The Excel export the community grid lacks: one sheet holding exactly the cells of the grid's own
// CSV export (so its filter, sort, column order and export formatting apply alike), texts in the
// shared-strings table, numbers as numbers. The parts go into a ZIP archive stored without
// compression: the back end compresses a workbook's stored parts on its way to disk.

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

// A plain decimal number without a leading zero ("007" stays the text it was).
const NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/

function escapeXml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .split('')
    .filter((c) => !isForbiddenInXml(c))
    .join('')
}

// XML 1.0 has no place for the control characters but tab, line feed and carriage return.
function isForbiddenInXml(c: string): boolean {
  const code = c.charCodeAt(0)
  return code < 0x20 && code !== 0x09 && code !== 0x0a && code !== 0x0d
}

function columnName(index: number): string {
  let name = ''
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
    name = String.fromCharCode(65 + ((n - 1) % 26)) + name
  }
  return name
}

/** The workbook's parts by path: one sheet of `cells`. */
export function workbookParts(cells: string[][], sheetName = 'Sheet1'): Map<string, string> {
  const strings: string[] = []
  const stringIndex = new Map<string, number>()
  const sheetRows = cells.map((row, r) => {
    const rowCells = row.map((value, c) => {
      const ref = `${columnName(c)}${r + 1}`
      if (value === '') return ''
      if (NUMBER.test(value) && Number.isFinite(Number(value))) {
        return `<c r="${ref}"><v>${value}</v></c>`
      }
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

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n += 1) {
    let c = n
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

function crc32(bytes: Uint8Array): number {
  let crc = 0xffffffff
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff]! ^ (crc >>> 8)
  return (crc ^ 0xffffffff) >>> 0
}

/** A ZIP archive of `files` stored without compression (names in UTF-8). */
export function storedZip(files: Map<string, Uint8Array>): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder()
  const locals: Uint8Array[] = []
  const centrals: Uint8Array[] = []
  let offset = 0
  // 1980-01-01 00:00: a fixed time, so that the same rows give the same bytes.
  const time = 0
  const date = (0 << 9) | (1 << 5) | 1
  for (const [name, data] of files) {
    const nameBytes = encoder.encode(name)
    const crc = crc32(data)
    const local = new Uint8Array(30 + nameBytes.length + data.length)
    const l = new DataView(local.buffer)
    l.setUint32(0, 0x04034b50, true)
    l.setUint16(4, 20, true)
    l.setUint16(6, 0x0800, true)
    l.setUint16(8, 0, true)
    l.setUint16(10, time, true)
    l.setUint16(12, date, true)
    l.setUint32(14, crc, true)
    l.setUint32(18, data.length, true)
    l.setUint32(22, data.length, true)
    l.setUint16(26, nameBytes.length, true)
    l.setUint16(28, 0, true)
    local.set(nameBytes, 30)
    local.set(data, 30 + nameBytes.length)
    const central = new Uint8Array(46 + nameBytes.length)
    const c = new DataView(central.buffer)
    c.setUint32(0, 0x02014b50, true)
    c.setUint16(4, 20, true)
    c.setUint16(6, 20, true)
    c.setUint16(8, 0x0800, true)
    c.setUint16(10, 0, true)
    c.setUint16(12, time, true)
    c.setUint16(14, date, true)
    c.setUint32(16, crc, true)
    c.setUint32(20, data.length, true)
    c.setUint32(24, data.length, true)
    c.setUint16(28, nameBytes.length, true)
    c.setUint32(42, offset, true)
    central.set(nameBytes, 46)
    locals.push(local)
    centrals.push(central)
    offset += local.length
  }
  const centralSize = centrals.reduce((sum, part) => sum + part.length, 0)
  const end = new Uint8Array(22)
  const e = new DataView(end.buffer)
  e.setUint32(0, 0x06054b50, true)
  e.setUint16(8, files.size, true)
  e.setUint16(10, files.size, true)
  e.setUint32(12, centralSize, true)
  e.setUint32(16, offset, true)
  const out = new Uint8Array(offset + centralSize + end.length)
  let at = 0
  for (const part of [...locals, ...centrals, end]) {
    out.set(part, at)
    at += part.length
  }
  return out
}

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

/** The workbook of a CSV text's cells, as the blob the save sends. */
export function workbookFromCsv(csv: string): Blob {
  const encoder = new TextEncoder()
  const files = new Map<string, Uint8Array>()
  for (const [name, text] of workbookParts(parseCsvCells(csv)))
    files.set(name, encoder.encode(text))
  return new Blob([storedZip(files)], { type: XLSX_MIME })
}
