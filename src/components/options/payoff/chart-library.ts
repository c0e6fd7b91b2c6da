// The charting library of the payoff chart: its own chunk, loaded once when a chart is first
// drawn, with a time-out. A failed or late load is forgotten, so "Retry" loads again.
import type * as Plotly from 'plotly.js'

/** What the chart uses of the library. */
export type PayoffChartLibrary = Pick<typeof Plotly, 'react' | 'purge'>

export const CHART_LIBRARY_TIMEOUT_MS = 30_000

type Importer = () => Promise<unknown>

/** Where the library comes from; tests put a stand-in here. */
export const chartLibrarySource: { importer: Importer; timeoutMs: number } = {
  importer: () => import('plotly.js-basic-dist-min'),
  timeoutMs: CHART_LIBRARY_TIMEOUT_MS,
}

let loading: Promise<PayoffChartLibrary> | undefined

function libraryOf(module: unknown): PayoffChartLibrary {
  const candidate = (module as { default?: unknown }).default ?? module
  if (typeof (candidate as Partial<PayoffChartLibrary>).react !== 'function')
    throw new Error('the charting library has no react()')
  return candidate as PayoffChartLibrary
}

export function loadPayoffChartLibrary(): Promise<PayoffChartLibrary> {
  loading ??= new Promise<PayoffChartLibrary>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error('the charting library did not load in time')),
      chartLibrarySource.timeoutMs,
    )
    chartLibrarySource
      .importer()
      .then((module) => resolve(libraryOf(module)))
      .catch(reject)
      .finally(() => clearTimeout(timer))
  }).catch((failure: unknown) => {
    loading = undefined
    throw failure
  })
  return loading
}

/** Forgets the loaded library (tests). */
export function resetPayoffChartLibrary(): void {
  loading = undefined
}
