// Short flashes of a price that changed, keyed by what flashed ("payoff:last:<key>"); none while
// the user has switched market price flashes off.
import { onScopeDispose, shallowRef, triggerRef } from 'vue'

export const PRICE_FLASH_MS = 400

export function usePriceFlash(enabled: () => boolean) {
  const active = shallowRef(new Set<string>())
  const timers = new Map<string, ReturnType<typeof setTimeout>>()

  function flash(key: string): void {
    if (!enabled()) return
    clearTimeout(timers.get(key))
    active.value.add(key)
    triggerRef(active)
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key)
        active.value.delete(key)
        triggerRef(active)
      }, PRICE_FLASH_MS),
    )
  }

  function clear(): void {
    for (const timer of timers.values()) clearTimeout(timer)
    timers.clear()
    active.value = new Set()
  }

  onScopeDispose(clear)
  return { flashing: (key: string) => active.value.has(key), flash, clear }
}
