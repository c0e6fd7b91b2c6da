// A panel's UI state (columns, sort, filters, whatever the panel calls its view) kept across
// restarts: restored once from the panel's stored snapshot, saved through the page's panel state
// store a moment after the last change, so a burst of changes costs one write, and written at once
// when the panel goes. A panel move reads the live state through the reader registered here.
import { getCurrentInstance, onBeforeUnmount, onMounted, toValue, type MaybeRefOrGetter } from 'vue'
import type { PanelUiStateDto } from '@/shared/events.generated'
import { panelStateStore, type PanelStateReader, type PanelStateStore } from './panel-state-store'

/** The UI kind a panel's state is stored under unless the panel names its own. */
export const PANEL_UI_TYPE = 'panel'
/** How long after the last change the state is saved. */
export const PANEL_UI_SAVE_DELAY_MS = 600

/** Where the panel stands; either id may be missing until the dock has set the panel up. */
export interface PanelUiContext {
  panelId?: string | null
  dockviewKey?: string | null
  componentName?: string | null
}

export interface PanelUiPersistenceOptions<S> {
  context: MaybeRefOrGetter<PanelUiContext>
  /** Restore when the panel mounts, and save nothing before that restore. */
  autoRestore?: boolean
  uiType?: string
  toPanelUiState?: (state: S, uiType: string) => PanelUiStateDto
  /** The state to apply from a stored UI part; undefined applies nothing. */
  fromPanelUiState?: (ui: PanelUiStateDto) => S | undefined
  getState: () => S
  applyState: (state: S) => void | Promise<void>
  saveDelayMs?: number
  store?: PanelStateStore
}

export interface PanelUiPersistence {
  /** Applies the stored UI state, once; whether a state was applied. */
  restoreFromCache(): Promise<boolean>
  /** Saves the current state after the delay; a later call starts the delay again. */
  queueSave(): void
  /** Saves a queued state now. */
  flush(): Promise<void>
  /** Drops a queued save. */
  cancelPending(): void
}

const LOG = '[PanelUiPersistence]'

export function usePanelUiPersistence<S>(
  options: PanelUiPersistenceOptions<S>,
): PanelUiPersistence {
  const store = options.store ?? panelStateStore()
  const uiType = options.uiType ?? PANEL_UI_TYPE
  const delay = options.saveDelayMs ?? PANEL_UI_SAVE_DELAY_MS
  const toUi = options.toPanelUiState ?? ((state: S, type: string) => ({ type, view: state }))
  const fromUi = options.fromPanelUiState ?? ((ui: PanelUiStateDto) => ui.view as S | undefined)
  let timer: ReturnType<typeof setTimeout> | undefined
  let restoring = false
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

  function cancelPending(): void {
    clearTimeout(timer)
    timer = undefined
  }

  function save(): Promise<void> {
    timer = undefined
    const panel = address()
    if (!panel) return Promise.resolve()
    return store.writeUi(panel, toUi(options.getState(), uiType))
  }

  function queueSave(): void {
    if (options.autoRestore && !restored) return
    cancelPending()
    timer = setTimeout(() => void save(), delay)
  }

  function flush(): Promise<void> {
    if (timer === undefined) return Promise.resolve()
    cancelPending()
    return save()
  }

  function restoreFromCache(): Promise<boolean> {
    restore ??= (async () => {
      restoring = true
      try {
        await store.load()
        const panel = address()
        const ui = panel ? store.snapshot(panel)?.panelState?.ui : undefined
        const state = ui ? fromUi(ui) : undefined
        if (state === undefined) return false
        await options.applyState(state)
        return true
      } catch (failure) {
        console.warn(
          `${LOG} UI state of panel '${address()?.panelId ?? '?'}' not restored`,
          failure,
        )
        return false
      } finally {
        restoring = false
        restored = true
      }
    })()
    return restore
  }

  const reader: PanelStateReader = {
    get panelId() {
      return address()?.panelId ?? ''
    },
    get dockviewKey() {
      return address()?.dockviewKey ?? null
    },
    part: 'ui',
    read() {
      if (restoring) throw new Error(`${LOG} the panel is still restoring its state`)
      return toUi(options.getState(), uiType)
    },
    holdPendingSaves: cancelPending,
  }

  if (getCurrentInstance()) {
    let unregister: (() => void) | undefined
    onMounted(() => {
      unregister = store.registerReader(reader)
      if (options.autoRestore) void restoreFromCache()
    })
    onBeforeUnmount(() => {
      unregister?.()
      void flush()
    })
  } else if (options.autoRestore) {
    void restoreFromCache()
  }

  return { restoreFromCache, queueSave, flush, cancelPending }
}
