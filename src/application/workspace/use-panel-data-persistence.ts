// A panel's data (the rows the user keeps in it, as a watchlist keeps its instruments) kept with
// the workspace: restored once from the panel's stored snapshot, written through the page's panel
// state store at each change (the user's own edits, rare enough to go one by one), and read live
// by a panel move through the reader registered here.
import { getCurrentInstance, onBeforeUnmount, onMounted, toValue, type MaybeRefOrGetter } from 'vue'
import type { PanelUiContext } from './use-panel-ui-persistence'
import { panelStateStore, type PanelStateReader, type PanelStateStore } from './panel-state-store'

export interface PanelDataPersistenceOptions {
  context: MaybeRefOrGetter<PanelUiContext>
  /** The rows as they stand. */
  getRows: () => unknown[]
  /** Takes the stored rows (none stored: not called). */
  applyRows: (rows: unknown[]) => void
  store?: PanelStateStore
}

export interface PanelDataPersistence {
  /** Applies the stored rows, once; whether rows were stored. */
  restore(): Promise<boolean>
  /**
   * Writes the rows as they stand now; nothing before the stored rows were read (they would be
   * lost).
   */
  save(): Promise<void>
}

const LOG = '[PanelDataPersistence]'

export function usePanelDataPersistence(
  options: PanelDataPersistenceOptions,
): PanelDataPersistence {
  const store = options.store ?? panelStateStore()
  let restored = false
  let restore: Promise<boolean> | undefined

  const address = () => {
    const context = toValue(options.context)
    return context.panelId
      ? {
          panelId: context.panelId,
          dockviewKey: context.dockviewKey ?? null,
          componentName: context.componentName ?? null,
        }
      : undefined
  }

  function restoreOnce(): Promise<boolean> {
    restore ??= (async () => {
      try {
        await store.load()
      } catch (failure) {
        // The stored rows are unknown: writing the panel's own would replace them, so nothing of
        // this panel is written in this page.
        console.warn(`${LOG} rows of panel '${address()?.panelId ?? '?'}' not restored`, failure)
        return false
      }
      restored = true
      const panel = address()
      const rows = panel ? store.snapshot(panel)?.panelState?.data?.rows : undefined
      if (!Array.isArray(rows)) return false
      options.applyRows(rows)
      return true
    })()
    return restore
  }

  function save(): Promise<void> {
    const panel = address()
    if (!panel || !restored) return Promise.resolve()
    return store.writeData(panel, { rows: options.getRows() })
  }

  const reader: PanelStateReader = {
    get panelId() {
      return address()?.panelId ?? ''
    },
    get dockviewKey() {
      return address()?.dockviewKey ?? null
    },
    part: 'data',
    read() {
      // Until its stored rows are in, the panel's own would lose them.
      if (!restored) throw new Error(`${LOG} the panel has not restored its rows yet`)
      return { rows: options.getRows() }
    },
  }

  if (getCurrentInstance()) {
    let unregister: (() => void) | undefined
    onMounted(() => {
      unregister = store.registerReader(reader)
    })
    onBeforeUnmount(() => unregister?.())
  }

  return { restore: restoreOnce, save }
}
