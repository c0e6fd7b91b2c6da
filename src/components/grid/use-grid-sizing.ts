// The data grid's sizes at the display settings in force. A panel gives its columns' widths as at
// 100 %; the grid lays them out at the interface scale, or at the text size where that is larger
// (a column holds text, as a control does: what it holds at 100 % it holds at every scale and text
// size), and a change of either lays out the columns' limits and their widths (the user's own
// included) at the new scale in one step. A column whose header cannot show its whole name (at the
// sizes in force, in the language, beside a sort arrow) is widened until it does, a column that
// shares the grid's width by never letting it narrower. And the grid keeps the room of its header
// and a few rows, a scrollbar included, so that a panel that cannot give it that much scrolls
// rather than squeezing the grid to its header. A grid outside an application (a bare test's) is
// at 100 %.
import { shallowRef, watch, type Ref } from 'vue'
import { getActivePinia } from 'pinia'
import type { ColDef, GridApi } from 'ag-grid-community'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { useUiScale } from '@/state/settings/ui-lengths'
import { rescaleColumnStates, scaleColumnWidths, tellGridLayoutScale } from './scaled-columns'

/** The rows a grid keeps room for below its header. */
export const MIN_GRID_ROWS = 3

// The grid's events after which its drawn headers may cut a name.
const HEADER_EVENTS = [
  'displayedColumnsChanged',
  'virtualColumnsChanged',
  'newColumnsLoaded',
  'sortChanged',
  'gridSizeChanged',
] as const

export interface GridSizingSource<T> {
  /** The grid's element, holding the grid. */
  host: Ref<HTMLElement | undefined>
  columnDefs: () => ColDef<T>[]
  defaultColDef: () => ColDef<T>
}

export function useGridSizing<T>(source: GridSizingSource<T>) {
  const settings = getActivePinia() === undefined ? undefined : useAppSettingsStore()
  const scaleInForce = useUiScale().columnScale
  let layoutScale = scaleInForce.value
  let grid: GridApi<T> | undefined
  // The least widths (in pixels as laid out) that show the whole header of a column sharing the
  // grid's width, by column id; measured again at every new scale and for new columns. And the columns whose own limits
  // kept them narrower than asked (the width asked and the width kept), so that such a column is
  // not asked again and again.
  const headerMinimums = new Map<string, number>()
  const refused = new Map<string, { asked: number; kept: number }>()
  const withHeaderMinimum = (column: ColDef<T>): ColDef<T> => {
    const id = column.colId ?? column.field
    const least = id === undefined ? undefined : headerMinimums.get(String(id))
    return least === undefined || (column.minWidth ?? 0) >= least
      ? column
      : { ...column, minWidth: least }
  }
  const scaledColumnDefs = () =>
    source
      .columnDefs()
      .map((column) => withHeaderMinimum(scaleColumnWidths(column, layoutScale) as ColDef<T>))
  const scaledDefaultColDef = () =>
    scaleColumnWidths(source.defaultColDef(), layoutScale) as ColDef<T>

  // The grid is created with these; a change before it is ready is handed over once it is. It is
  // handed its columns here rather than through its properties, so that a new scale reaches the
  // limits and the widths together.
  const firstScale = layoutScale
  const firstColumnSource = source.columnDefs()
  const firstDefaultSource = source.defaultColDef()
  const firstColumnDefs = scaledColumnDefs()
  const firstDefaultColDef = scaledDefaultColDef()

  const live = () => (grid && !grid.isDestroyed() ? grid : undefined)

  // New columns (another language's names, say) are measured afresh.
  watch(source.columnDefs, () => {
    headerMinimums.clear()
    refused.clear()
    live()?.setGridOption('columnDefs', scaledColumnDefs())
  })
  watch(source.defaultColDef, (defaults, before) => {
    // A panel that writes its defaults in its template hands a new, equal object on every render.
    if (!sameMembers(defaults, before))
      live()?.setGridOption('defaultColDef', scaledDefaultColDef())
  })
  watch(scaleInForce, (scale) => {
    const before = layoutScale
    layoutScale = scale
    headerMinimums.clear()
    refused.clear()
    const shown = live()
    if (!shown || scale === before) return
    const widths = rescaleColumnStates(
      shown
        .getColumnState()
        .filter((column) => column.flex == null && !isGridOwnColumn(column.colId)),
      before,
      scale,
    ).map(({ colId, width }) => ({ colId, width }))
    shown.updateGridOptions({
      columnDefs: scaledColumnDefs(),
      defaultColDef: scaledDefaultColDef(),
    })
    shown.applyColumnState({ state: widths })
  })
  watch(
    () => [settings?.textScale, settings?.uiDensity, settings?.uiScale],
    () => fitHeadersSoon(),
    { flush: 'post' },
  )

  let headerFit = 0
  function fitHeadersSoon(): void {
    if (headerFit !== 0) return
    headerFit = requestAnimationFrame(() => {
      headerFit = 0
      fitHeaders()
    })
  }
  function fitHeaders(): void {
    const shown = live()
    const area = source.host.value
    if (!shown || !area) return
    const widths: { key: string; newWidth: number }[] = []
    let sharedGrew = false
    for (const cell of area.querySelectorAll<HTMLElement>('.ag-header-cell[col-id]')) {
      const text = cell.querySelector<HTMLElement>('.ag-header-cell-text')
      const column = shown.getColumn(cell.getAttribute('col-id') ?? '')
      // A grid without a header (its height 0) shows no name to fit.
      if (!text || !column || isGridOwnColumn(column.getColId())) continue
      if (cell.getBoundingClientRect().height === 0) continue
      const missing = textOverflow(text)
      if (missing === 0) continue
      const id = column.getColId()
      const needed = column.getActualWidth() + missing
      const before = refused.get(id)
      if (before?.asked === needed && before.kept === column.getActualWidth()) continue
      if (column.getFlex()) {
        headerMinimums.set(id, needed)
        sharedGrew = true
      } else widths.push({ key: id, newWidth: needed })
    }
    if (sharedGrew) {
      // New columns would set every fixed column back to its given width: the widths shown stay.
      const kept = shown
        .getColumnState()
        .filter((column) => column.flex == null)
        .map(({ colId, width }) => ({ colId, width }))
      shown.setGridOption('columnDefs', scaledColumnDefs())
      shown.applyColumnState({ state: kept })
    }
    if (widths.length > 0) shown.setColumnWidths(widths)
    const asked = [
      ...widths.map(({ key, newWidth }) => [key, newWidth] as const),
      ...[...headerMinimums].filter(() => sharedGrew),
    ]
    for (const [id, width] of asked) {
      const kept = shown.getColumn(id)?.getActualWidth()
      if (kept !== undefined && kept < width) refused.set(id, { asked: width, kept })
      else refused.delete(id)
    }
  }

  // The header's box follows every display setting: its resizes tell when to measure the room
  // for the rows again and to fit the names again.
  const minHeight = shallowRef<string | undefined>(undefined)
  let sizes: ResizeObserver | undefined
  function keepRoomForRows(): void {
    const shown = live()
    const wrapper = source.host.value?.querySelector<HTMLElement>('.ag-root-wrapper')
    if (!shown || !wrapper) return
    const height = (selector: string) =>
      wrapper.querySelector<HTMLElement>(selector)?.getBoundingClientRect().height ?? 0
    const room =
      height('.ag-header') +
      height('.ag-body-horizontal-scroll') +
      MIN_GRID_ROWS * shown.getSizesForCurrentTheme().rowHeight +
      (wrapper.offsetHeight - wrapper.clientHeight)
    minHeight.value = room > 0 ? `${Math.ceil(room)}px` : undefined
  }

  /** The grid once it is ready. */
  function attach(ready: GridApi<T>): void {
    grid = ready
    tellGridLayoutScale(ready, () => layoutScale)
    if (source.columnDefs() !== firstColumnSource || layoutScale !== firstScale)
      ready.setGridOption('columnDefs', scaledColumnDefs())
    if (!sameMembers(source.defaultColDef(), firstDefaultSource) || layoutScale !== firstScale)
      ready.setGridOption('defaultColDef', scaledDefaultColDef())
    for (const type of HEADER_EVENTS) ready.addEventListener(type, fitHeadersSoon)
    ready.addEventListener('columnResized', (resized) => {
      // A width the user drags is left as the user leaves it.
      if (resized.finished && resized.source !== 'uiColumnResized') fitHeadersSoon()
    })
    const area = source.host.value
    if (area && typeof ResizeObserver !== 'undefined') {
      sizes = new ResizeObserver(() => {
        keepRoomForRows()
        fitHeadersSoon()
      })
      for (const part of area.querySelectorAll('.ag-header, .ag-body-horizontal-scroll'))
        sizes.observe(part)
    }
    keepRoomForRows()
    fitHeadersSoon()
  }

  function detach(): void {
    sizes?.disconnect()
    sizes = undefined
    if (headerFit !== 0) cancelAnimationFrame(headerFit)
    headerFit = 0
    grid = undefined
  }

  return { firstColumnDefs, firstDefaultColDef, minHeight, attach, detach }
}

function sameMembers(a: object, b: object): boolean {
  const left = Object.entries(a)
  return (
    left.length === Object.keys(b).length &&
    left.every(([key, value]) => Object.is((b as Record<string, unknown>)[key], value))
  )
}

// The grid's own columns (the selection's check boxes) size themselves.
function isGridOwnColumn(colId: string): boolean {
  return colId.startsWith('ag-Grid-')
}

/** How many whole pixels of the element's text its box cuts off. */
function textOverflow(element: HTMLElement): number {
  const shown = element.getBoundingClientRect().width
  if (shown === 0) return 0
  const range = document.createRange()
  range.selectNodeContents(element)
  const needed = Math.max(range.getBoundingClientRect().width, element.scrollWidth)
  return needed - shown > 0.5 ? Math.ceil(needed - shown) + 1 : 0
}
