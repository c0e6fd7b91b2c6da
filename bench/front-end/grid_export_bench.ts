// A grid's Excel export beside the same grid's CSV export, in one run:
//
//   excel  exportGrid of 50,000 rows × 20 columns (texts and numbers) to a workbook: the grid's
//          own CSV text, its cells into the sheet's parts, the ZIP container (fflate, stored
//          entries), the bytes handed to the save
//   csv    exportGrid of the same grid to CSV: the grid's own CSV text with its byte order mark,
//          the bytes handed to the save
//   guard  of the csv figure, the formula guard alone: csvWithoutFormulas over the grid's CSV text
//
// Both run through the real grid (the community grid in a jsdom page) and the real file service,
// its save answered at once by the test stand-in of the program's bridge (as a closed dialog, so
// that no notice is drawn). Until the save is
// handed the bytes the export runs on the page's thread, so its time is also how long the page
// is blocked. Prints medians of a round and the median ratio. Goal: within 3x of CSV; the page
// blocked under 1 s.
//
// Usage: npx vite-node bench/front-end/grid_export_bench.ts [rounds] (default 5)
import './jsdom-page'
import { performance } from 'node:perf_hooks'

const { AllCommunityModule, ModuleRegistry, createGrid } = await import('ag-grid-community')
const { installFakeShellBridge } = await import('@/shell/testing/fake-shell-bridge')
const { csvWithoutFormulas, exportGrid } =
  await import('@/application/services/file_services/grid-export')

const ROWS = 50_000
const COLUMNS = 20
type Row = Record<string, string | number>

ModuleRegistry.registerModules([AllCommunityModule])
const bridge = installFakeShellBridge()
let saved = 0
bridge.answer('save_file', (args) => {
  saved += (args as Uint8Array).length
  // As a dialog the user closed: the bytes were handed over, and no notice is drawn.
  return null
})

const rows: Row[] = Array.from({ length: ROWS }, (_, r) => {
  const row: Row = { id: `r${r}` }
  for (let c = 0; c < COLUMNS; c += 1)
    row[`c${c}`] = c % 2 === 0 ? `ACC-${(r * 7 + c) % 997}` : (r * 31 + c) / 4
  return row
})
const api = createGrid<Row>(document.getElementById('grid')!, {
  columnDefs: Array.from({ length: COLUMNS }, (_, c) => ({ field: `c${c}` })),
  rowData: rows,
  getRowId: (p) => String(p.data.id),
})

async function timed(format: 'csv' | 'xlsx'): Promise<number> {
  saved = 0
  const started = performance.now()
  await exportGrid(api, format)
  const ms = performance.now() - started
  bridge.commands.length = 0
  if (saved === 0) throw new Error(`the ${format} export saved nothing`)
  return ms
}

// The guard over the text the CSV export hands it (every field quoted), timed apart from the grid.
function timedGuard(): number {
  const text = api.getDataAsCsv({ suppressQuotes: false }) ?? ''
  const started = performance.now()
  const guarded = csvWithoutFormulas(text)
  const ms = performance.now() - started
  if (guarded.length < text.length) throw new Error('the guard lost text')
  return ms
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!
const rounds = Number(process.argv[2] ?? 5)
const excel: number[] = []
const csv: number[] = []
const guard: number[] = []
const ratios: number[] = []
for (let round = 0; round < rounds; round += 1) {
  // The order alternates so that neither always runs on a warmer heap.
  const first = round % 2 === 0 ? 'xlsx' : 'csv'
  const times: Record<string, number> = {}
  times[first] = await timed(first)
  const second = first === 'xlsx' ? 'csv' : 'xlsx'
  times[second] = await timed(second)
  excel.push(times.xlsx!)
  csv.push(times.csv!)
  ratios.push(times.xlsx! / times.csv!)
  guard.push(timedGuard())
}
console.log(
  `grid export of ${ROWS} rows × ${COLUMNS} columns: excel ${median(excel).toFixed(0)} ms, ` +
    `csv ${median(csv).toFixed(0)} ms (its formula guard ${median(guard).toFixed(0)} ms), ` +
    `ratio ${median(ratios).toFixed(2)}x (goal within 3x; ` +
    `the page blocked under 1 s)`,
)
api.destroy()
process.exit(0)
