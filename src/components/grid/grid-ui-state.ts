// A data grid's view as a panel keeps it: the column state (order, widths, pins, visibility),
// the sort and the filters. Saved after every change the user makes and applied once when the
// panel comes back. The widths are kept as they read at 100 % and laid out at the grid's interface
// scale when applied, so that a view saved at one scale shows the same columns at another.

import type { ColumnState, GridApi } from 'ag-grid-community'
import { gridLayoutScale, rescaleColumnStates } from './scaled-columns'

export const GRID_UI_STATE_VERSION = 2

export interface GridSortEntry {
  colId: string
  sort: 'asc' | 'desc'
}

export interface GridUiState {
  version: number
  columnState: ColumnState[]
  sortModel: GridSortEntry[]
  filterModel: Record<string, unknown>
}

/** Every data column: sortable, filterable and resizable. */
export const DATA_COLUMN_DEFAULTS = { sortable: true, filter: true, resizable: true } as const

export function collectGridUiState(api: GridApi): GridUiState {
  const columnState = rescaleColumnStates(api.getColumnState(), gridLayoutScale(api), 100)
  const sortModel = columnState
    .filter((column) => column.sort === 'asc' || column.sort === 'desc')
    .sort((a, b) => (a.sortIndex ?? 0) - (b.sortIndex ?? 0))
    .map((column) => ({ colId: column.colId, sort: column.sort as 'asc' | 'desc' }))
  return {
    version: GRID_UI_STATE_VERSION,
    columnState,
    sortModel,
    filterModel: (api.getFilterModel() ?? {}) as Record<string, unknown>,
  }
}

/** A state of an older version whose sort model is empty carries no sort: none is applied. */
export function normalizeLegacyEmptySortGridUiState(state: GridUiState): GridUiState {
  if (state.version >= GRID_UI_STATE_VERSION || state.sortModel.length > 0) return state
  return {
    ...state,
    columnState: state.columnState.map(({ sort: _sort, sortIndex: _index, ...c }) => c),
  }
}

function isGridUiState(value: unknown): value is GridUiState {
  if (typeof value !== 'object' || value === null) return false
  const state = value as Partial<GridUiState>
  return (
    typeof state.version === 'number' &&
    Array.isArray(state.columnState) &&
    Array.isArray(state.sortModel) &&
    typeof state.filterModel === 'object' &&
    state.filterModel !== null
  )
}

/** Applies a saved view; a value that is no grid view is refused (the caller logs it). */
export function applyGridUiState(api: GridApi, saved: unknown): void {
  if (!isGridUiState(saved)) throw new Error('not a saved grid view')
  const state = normalizeLegacyEmptySortGridUiState(saved)
  api.applyColumnState({
    state: rescaleColumnStates(state.columnState, 100, gridLayoutScale(api)),
    applyOrder: true,
  })
  api.applyColumnState({
    state: state.sortModel.map((entry, index) => ({ ...entry, sortIndex: index })),
    defaultState: { sort: null },
  })
  api.setFilterModel(state.filterModel)
}

const UI_EVENTS = [
  'columnMoved',
  'columnPinned',
  'columnVisible',
  'columnResized',
  'columnPivotChanged',
  'columnValueChanged',
  'sortChanged',
  'filterChanged',
] as const

/** Calls `changed` after every change of the view; returns the removal of the listeners. */
export function registerGridUiListeners(api: GridApi, changed: () => void): () => void {
  const listener = () => changed()
  for (const type of UI_EVENTS) api.addEventListener(type, listener)
  return () => {
    if (api.isDestroyed()) return
    for (const type of UI_EVENTS) api.removeEventListener(type, listener)
  }
}
