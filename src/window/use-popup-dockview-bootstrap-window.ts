// The panel lists a dock popup was opened with, read from its bootstrap context once per window
// (consumer "dockview-panels:" + label). Until the read settles the panels are not ready, so the
// dock does not build an empty layout first and the real one after; a read started for a window
// type the page has since left is dropped. Only dock popups read them.
import { ref, watch, type Ref } from 'vue'
import { awaitWindowBootstrap } from '@/bootstrap/window'
import { currentWindowLabel } from '@/shell'
import type { DockviewPanelDto } from '@/shared/events.generated'
import type { WindowType } from './window-types'

export const POPUP_PANELS_CONSUMER_PREFIX = 'dockview-panels:'

export type PopupPanels = Record<string, DockviewPanelDto[]>

export interface PopupDockviewBootstrapWindow {
  /** The panel lists by layout key; empty when the context had none. */
  panels: Ref<PopupPanels>
  /** False while the read is under way. */
  ready: Ref<boolean>
}

export function usePopupDockviewBootstrapWindow(
  windowType: Ref<WindowType>,
  label: string | undefined = currentWindowLabel(),
): PopupDockviewBootstrapWindow {
  const panels = ref<PopupPanels>({})
  const ready = ref(windowType.value !== 'popupDockview')
  let generation = 0

  watch(
    windowType,
    (type) => {
      const current = ++generation
      if (type !== 'popupDockview' || label === undefined) {
        ready.value = true
        return
      }
      ready.value = false
      awaitWindowBootstrap(`${POPUP_PANELS_CONSUMER_PREFIX}${label}`)
        .then((context) => {
          if (current !== generation) return
          panels.value = context?.dockviewPanels ?? {}
          ready.value = true
        })
        .catch((failure: unknown) => {
          if (current !== generation) return
          console.error('[WindowRoot] failed to load popup dockview bootstrap panels', failure)
          panels.value = {}
          ready.value = true
        })
    },
    { immediate: true },
  )

  return { panels, ready }
}
