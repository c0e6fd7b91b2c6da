// The grid of a read-only trading panel whose view (columns, sort, filters) is kept across
// restarts: the live grid while it stands, its rows given once it is ready and its stored view
// then restored, every later change of the view saved, the last view kept when the grid goes (a
// panel move reads it), and the read-only shortcuts on the panel's keys.
import { onBeforeUnmount, shallowRef, type MaybeRefOrGetter } from 'vue'
import type { GridApi } from 'ag-grid-community'
import {
  usePanelUiPersistence,
  type PanelUiContext,
} from '@/application/workspace/use-panel-ui-persistence'
import {
  applyGridUiState,
  collectGridUiState,
  registerGridUiListeners,
  type GridUiState,
} from './grid-ui-state'
import { handleReadOnlyGridKeyboardShortcut } from './read-only-grid-keyboard'

export function usePersistedGrid<T>(context: MaybeRefOrGetter<PanelUiContext>) {
  const api = shallowRef<GridApi<T>>()
  let lastView: GridUiState | undefined
  let stopListening: (() => void) | undefined

  /** The grid while it stands. */
  function live(): GridApi<T> | undefined {
    const grid = api.value
    return grid && !grid.isDestroyed() ? grid : undefined
  }

  const persistence = usePanelUiPersistence<GridUiState | undefined>({
    context,
    getState: () => {
      const grid = live()
      return grid ? collectGridUiState(grid) : lastView
    },
    applyState: (state) => {
      const grid = live()
      if (grid && state) applyGridUiState(grid, state)
    },
  })

  /** The grid's "grid-ready": it takes `rows`, then the stored view. */
  async function ready(grid: GridApi<T>, rows: () => T[]): Promise<void> {
    api.value = grid
    grid.setGridOption('rowData', rows())
    await persistence.restoreFromCache()
    if (grid.isDestroyed()) return
    stopListening = registerGridUiListeners(grid, () => persistence.queueSave())
    persistence.queueSave()
  }

  /** The grid's "grid-pre-destroyed". */
  function gone(grid: GridApi<T>): void {
    lastView = collectGridUiState(grid)
    stopListening?.()
    stopListening = undefined
    api.value = undefined
  }

  /** The panel's keydown (capture): the read-only grid's shortcuts. */
  function keydown(event: KeyboardEvent): void {
    handleReadOnlyGridKeyboardShortcut(event, live(), (text) => navigator.clipboard.writeText(text))
  }

  onBeforeUnmount(() => {
    stopListening?.()
    stopListening = undefined
    api.value = undefined
  })

  return { api, live, ready, gone, keydown }
}
