// Whether a dock panel is the shown panel of its dock group, from the panel interface the dock view
// hands its component: `visible` follows the panel's visibility changes, `resolved` turns true once
// the interface has said. A panel mounted without that interface (outside a dock view) stays
// unresolved and not visible.
import { onBeforeUnmount, ref, type Ref } from 'vue'

/** The part of the dock view's panel interface read here. */
export interface DockPanelVisibilityApi {
  isVisible?: boolean
  onDidVisibilityChange?: (listener: (event: { isVisible: boolean }) => void) => {
    dispose(): void
  }
}

export function useDockviewPanelVisibility(props: { params?: { api?: unknown } }): {
  visible: Ref<boolean>
  resolved: Ref<boolean>
} {
  const visible = ref(false)
  const resolved = ref(false)
  const api = props.params?.api as DockPanelVisibilityApi | undefined
  if (api && typeof api.isVisible === 'boolean') {
    visible.value = api.isVisible
    resolved.value = true
  }
  const subscription = api?.onDidVisibilityChange?.((event) => {
    visible.value = event.isVisible
    resolved.value = true
  })
  onBeforeUnmount(() => subscription?.dispose())
  return { visible, resolved }
}
