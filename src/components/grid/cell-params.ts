// A cell component's grid params as the grid last handed them. A cell the grid keeps in place gets
// its row's new data (or its new value) through its `refresh`, not through its prop, so the
// component reads `params` and exposes `refresh` (`defineExpose({ refresh })`).
import { shallowRef, type ShallowRef } from 'vue'

export function useCellParams<P>(initial: P): {
  params: ShallowRef<P>
  refresh: (next: P) => boolean
} {
  const params = shallowRef(initial) as ShallowRef<P>
  return {
    params,
    refresh(next: P): boolean {
      params.value = next
      return true
    },
  }
}
