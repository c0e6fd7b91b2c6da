// Whether a dock panel is the shown panel of its dock group, following the dock view's own
// visibility events; false until the dock view has said so (a panel mounted outside a dock view,
// as a page's only content, counts as shown).
import { onScopeDispose, ref, type Ref } from 'vue'
import type { DockPanelProps } from './use-resolved-panel-scope'

interface VisibilityApi {
  isVisible?: boolean
  onDidVisibilityChange?: (listener: (event: { isVisible: boolean }) => void) => {
    dispose(): void
  }
}

export function useDockviewPanelVisibility(props: DockPanelProps): {
  visible: Ref<boolean>
  resolved: Ref<boolean>
} {
  const api = props.params?.api as VisibilityApi | undefined
  const visible = ref(false)
  const resolved = ref(false)
  if (api === undefined) {
    visible.value = true
    resolved.value = true
    return { visible, resolved }
  }
  if (typeof api.isVisible === 'boolean') {
    visible.value = api.isVisible
    resolved.value = true
  }
  const subscription = api.onDidVisibilityChange?.((event) => {
    visible.value = event.isVisible
    resolved.value = true
  })
  onScopeDispose(() => subscription?.dispose())
  return { visible, resolved }
}
