// The Monitor panel's rows beside the least work that shows a new snapshot, in one run:
//
//   ours  1,000 snapshots of 128 rows (each with new values and statuses) applied through the
//         window's monitoring store, the panel's row filter and the rules grid (the community
//         grid in a jsdom page, rows by id, so each snapshot becomes the grid's own row
//         transaction: values of the rows it holds updated in place)
//   bare  the same snapshots' rows replacing a reactive array that one computed reads
//   grid  the same rows (with their ids) handed straight to the same grid: the grid's own share,
//         so that ours less this is what the store and the row filter add
//
// The grid's rendering in jsdom lays out no pixels; what is measured is the work on the page's
// thread up to the DOM. Prints medians of a round and the median ratio, and the time per
// snapshot. Goal: within 4x; under 2 ms per snapshot.
//
// Usage: npx vite-node bench/front-end/monitor_snapshots_bench.ts [rounds] (default 7)
import './jsdom-page'
import { performance } from 'node:perf_hooks'

const { createPinia, setActivePinia } = await import('pinia')
const { computed, ref } = await import('vue')
const { AllCommunityModule, ModuleRegistry, createGrid } = await import('ag-grid-community')
const { monitorRuleGridRows, ruleTextColumns } =
  await import('@/components/monitoring/monitor-columns')
const { useMonitorStore } = await import('@/state/monitoring/monitorStore')
const fixtures = await import('@/components/monitoring/testing/monitor-fixtures')

type Snapshot = import('@/shared/events.generated').MonitorSnapshot
type GridRow = import('@/components/monitoring/monitor-columns').MonitorRuleGridRow

const SNAPSHOTS = 1_000
const ROWS = 128
const STATUSES = ['watching', 'triggered', 'stale', 'waiting'] as const

function snapshots(): Snapshot[] {
  const rules = Array.from({ length: ROWS }, (_, i) =>
    i % 4 === 0
      ? fixtures.comparisonRule(`r${i}`)
      : fixtures.valueRule(`r${i}`, i % 2 ? fixtures.ES : fixtures.NQ),
  )
  return Array.from({ length: SNAPSHOTS }, (_, n) =>
    fixtures.snapshot(n + 1, {
      rows: rules.map((rule, i) => ({
        rule,
        status: STATUSES[(n + i) % STATUSES.length]!,
        leftValue: 100 + n,
        rightValue: 100,
        conditionValues: [{ leftValue: 100 + n, rightValue: 100 }],
      })),
    }),
  )
}

const t = (key: string) => key
ModuleRegistry.registerModules([AllCommunityModule])

function ours(list: Snapshot[], throughStore = true): number {
  setActivePinia(createPinia())
  const store = useMonitorStore()
  const host = document.createElement('div')
  document.body.appendChild(host)
  const columns = ruleTextColumns<GridRow>(
    { t, uiScale: 100, hidePrefix: () => false },
    (row) => row.rule,
    (row) => row.conditionValues,
    { contract: 220, type: 140, condition: 360, legs: 280, values: 150 },
  )
  const api = createGrid<GridRow>(host, {
    columnDefs: [
      { colId: 'name', valueGetter: (p) => p.data?.rule.name },
      ...Object.values(columns),
    ],
    rowData: [],
    getRowId: (p) => p.data.id,
  })
  const rows = computed(() => monitorRuleGridRows(store.snapshot.rows, '', '', true))
  const started = performance.now()
  if (throughStore)
    for (const next of list) {
      store.apply(next)
      api.setGridOption('rowData', rows.value)
    }
  else
    for (const next of list)
      api.setGridOption(
        'rowData',
        next.rows.map((row) => ({ ...row, id: row.rule.id })),
      )
  const ms = performance.now() - started
  if (api.getDisplayedRowCount() !== ROWS) throw new Error('the grid lost rows')
  api.destroy()
  host.remove()
  return ms
}

function bare(list: Snapshot[]): number {
  const rows = ref<Snapshot['rows']>([])
  const shown = computed(() => rows.value.length)
  const started = performance.now()
  let count = 0
  for (const next of list) {
    rows.value = next.rows
    count += shown.value
  }
  const ms = performance.now() - started
  if (count !== SNAPSHOTS * ROWS) throw new Error('the bare loop lost rows')
  return ms
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!
const rounds = Number(process.argv[2] ?? 7)
const list = snapshots()
const mine: number[] = []
const peers: number[] = []
const grids: number[] = []
const ratios: number[] = []
const gridRatios: number[] = []
for (let round = 0; round < rounds; round += 1) {
  // The order alternates so that neither always runs on a warmer heap.
  const order = round % 2 === 0 ? ['ours', 'bare', 'grid'] : ['grid', 'bare', 'ours']
  const times: Record<string, number> = {}
  for (const name of order)
    times[name] = name === 'ours' ? ours(list) : name === 'grid' ? ours(list, false) : bare(list)
  mine.push(times.ours!)
  peers.push(times.bare!)
  grids.push(times.grid!)
  ratios.push(times.ours! / times.bare!)
  gridRatios.push(times.ours! / times.grid!)
}
console.log(
  `monitor snapshots: ours ${median(mine).toFixed(1)} ms, bare ${median(peers).toFixed(1)} ms ` +
    `(ratio ${median(ratios).toFixed(1)}x), grid alone ${median(grids).toFixed(1)} ms ` +
    `(ratio ${median(gridRatios).toFixed(2)}x); ${(median(mine) / SNAPSHOTS).toFixed(3)} ms per ` +
    `snapshot (${SNAPSHOTS} snapshots of ${ROWS} rows, ${rounds} rounds)`,
)
