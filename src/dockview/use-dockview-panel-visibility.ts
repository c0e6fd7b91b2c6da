// Whether a dock panel is the shown panel of its dock group, following the dock view's own
// visibility events; false until the dock view has said so (a panel mounted outside a dock view,
// as a page's only content, counts as shown). Given the panel's element, a panel whose whole dock
// view is hidden (a page of the window's menu that is not the active one, kept mounted) counts as
// hidden too: the library still calls it visible in its group.
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import type { DockPanelProps } from './use-resolved-panel-scope'

interface VisibilityApi {
  isVisible?: boolean
  onDidVisibilityChange?: (listener: (event: { isVisible: boolean }) => void) => {
    dispose(): void
  }
}

export function useDockviewPanelVisibility(
  props: DockPanelProps,
  element?: Ref<HTMLElement | null | undefined>,
): { visible: Ref<boolean>; resolved: Ref<boolean> } {
  const api = props.params?.api as VisibilityApi | undefined
  const inGroup = ref(api === undefined)
  const resolved = ref(api === undefined)
  const laidOut = ref(true)
  const visible = ref(false)

  if (api !== undefined) {
    if (typeof api.isVisible === 'boolean') {
      inGroup.value = api.isVisible
      resolved.value = true
    }
    const subscription = api.onDidVisibilityChange?.((event) => {
      inGroup.value = event.isVisible
      resolved.value = true
    })
    onScopeDispose(() => subscription?.dispose())
  }

  // A hidden ancestor leaves the element without a box; where the page cannot observe sizes
  // (tests without layout), the element counts as laid out.
  if (element !== undefined && typeof ResizeObserver !== 'undefined') {
    const observer = new ResizeObserver(() => {
      const box = element.value
      laidOut.value = box === null || box === undefined || box.getClientRects().length > 0
    })
    watch(
      element,
      (box, before) => {
        if (before) observer.unobserve(before)
        if (box) observer.observe(box)
      },
      { immediate: true },
    )
    onScopeDispose(() => observer.disconnect())
  }

  watch([inGroup, laidOut], () => (visible.value = inGroup.value && laidOut.value), {
    immediate: true,
  })
  return { visible, resolved }
}
