// Where a dock panel stands, as its UI state is keyed: the window, the dock area (layout) and the
// panel's id. The dock area is the panel's own `dockviewKey` parameter, else the key of the dock
// view it is shown in, known once the panel is in the page.
import { computed, getCurrentInstance, onMounted, ref, type ComputedRef, type Ref } from 'vue'
import type { PanelUiContext } from '@/application/workspace/use-panel-ui-persistence'

/** What a dock view hands its panel components (the parts read here). */
export interface DockPanelProps {
  params?: {
    api?: { id?: string }
    params?: Record<string, unknown>
  }
}

export function buildDockviewPanelContext(
  props: DockPanelProps,
  fallbackPanelId: string,
  layoutKey: string | null,
): Required<PanelUiContext> {
  const own = props.params?.params?.dockviewKey
  const panelId = props.params?.api?.id
  return {
    panelId: typeof panelId === 'string' && panelId !== '' ? panelId : fallbackPanelId,
    dockviewKey: typeof own === 'string' && own !== '' ? own : layoutKey,
    componentName: fallbackPanelId,
  }
}

export function useResolvedPanelScope(
  props: DockPanelProps,
  fallbackPanelId: string,
): { context: ComputedRef<Required<PanelUiContext>>; ready: Ref<boolean> } {
  const layoutKey = ref<string | null>(null)
  const ready = ref(false)
  const instance = getCurrentInstance()
  onMounted(() => {
    const element = instance?.proxy?.$el as Element | null | undefined
    const host =
      element instanceof Element
        ? element.closest('[data-layout-key]')
        : element && (element as Node).parentElement?.closest('[data-layout-key]')
    layoutKey.value = host?.getAttribute('data-layout-key') ?? null
    ready.value = true
  })
  const context = computed(() => buildDockviewPanelContext(props, fallbackPanelId, layoutKey.value))
  return { context, ready }
}
