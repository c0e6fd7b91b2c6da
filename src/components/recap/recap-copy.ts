// The recap as tab-separated text, and its way to the clipboard.
import type { RecapValue } from './recap-aggregation'

export interface RecapTableText {
  headers: string[]
  keys: string[]
  rows: Record<string, unknown>[]
}

/** A cell's text: null and absent empty, tabs and line breaks inside as spaces. */
export function recapCellText(value: unknown): string {
  if (value === null || value === undefined) return ''
  return String(value as RecapValue).replace(/\r\n|[\t\n\r]/g, ' ')
}

function tableLines(table: RecapTableText): string[] {
  return [
    table.headers.map(recapCellText).join('\t'),
    ...table.rows.map((row) => table.keys.map((key) => recapCellText(row[key])).join('\t')),
  ]
}

/** The main table, then — when shown — an empty line, the leg title and the leg table. */
export function recapTsv(main: RecapTableText, legs?: { title: string; table: RecapTableText }) {
  const lines = tableLines(main)
  if (legs && legs.table.rows.length > 0) lines.push('', legs.title, ...tableLines(legs.table))
  return lines.join('\n')
}

/** Writes `text` to the clipboard; without the clipboard interface, through the copy command. */
export async function copyRecapText(text: string, doc: Document = document): Promise<void> {
  const clipboard = doc.defaultView?.navigator.clipboard
  if (clipboard?.writeText) {
    await clipboard.writeText(text)
    return
  }
  const area = doc.createElement('textarea')
  area.value = text
  area.readOnly = true
  area.style.position = 'fixed'
  area.style.opacity = '0'
  doc.body.append(area)
  try {
    area.select()
    if (!doc.execCommand('copy')) throw new Error('the copy command was refused')
  } finally {
    area.remove()
  }
}
