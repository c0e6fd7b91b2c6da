// The page's market price flashes: a price that changed is marked for a moment (0.4 s), keyed by
// what flashed. One switch serves the whole page, the "Flash market price changes" setting (the
// settings store throws it): while it is off nothing flashes, and switching it off ends every
// running flash and its scheduled end at once, so no cell stays marked for a change it will not
// show.
import { onScopeDispose, shallowRef } from 'vue'

export const PRICE_FLASH_MS = 400

export interface PriceFlashes {
  /** Marks `key` for `PRICE_FLASH_MS` from now (again, if it is marked); nothing while off. */
  flash(key: string): void
  flashing(key: string): boolean
  /** Ends every flash of this set now. */
  clear(): void
  /** Ends them and leaves the page's switch: the set flashes no more. */
  dispose(): void
}

let enabled = true
const live = new Set<PriceFlashes>()

/** Switches the page's price flashes on or off; off ends every flash at once. */
export function setMarketPriceFlashEnabled(on: boolean): void {
  enabled = on
  if (!on) for (const flashes of live) flashes.clear()
}

export function isMarketPriceFlashEnabled(): boolean {
  return enabled
}

/** A set of keyed flashes under the page's switch; `onChange` after each flash starts or ends. */
export function createPriceFlashes(onChange: () => void): PriceFlashes {
  const active = new Map<string, ReturnType<typeof setTimeout>>()
  let disposed = false
  const end = (key: string) => {
    active.delete(key)
    onChange()
  }
  const flashes: PriceFlashes = {
    flash(key) {
      if (!enabled || disposed) return
      const running = active.get(key)
      if (running !== undefined) clearTimeout(running)
      active.set(
        key,
        setTimeout(() => end(key), PRICE_FLASH_MS),
      )
      if (running === undefined) onChange()
    },
    flashing: (key) => active.has(key),
    clear() {
      if (active.size === 0) return
      for (const timer of active.values()) clearTimeout(timer)
      active.clear()
      onChange()
    },
    dispose() {
      flashes.clear()
      disposed = true
      live.delete(flashes)
    },
  }
  live.add(flashes)
  return flashes
}

/** A component's flashes, read reactively, ended with the component. */
export function usePriceFlash(): Pick<PriceFlashes, 'flash' | 'flashing' | 'clear'> {
  const changes = shallowRef(0)
  const flashes = createPriceFlashes(() => {
    changes.value += 1
  })
  onScopeDispose(() => flashes.dispose())
  return {
    flash: flashes.flash,
    flashing: (key) => {
      void changes.value
      return flashes.flashing(key)
    },
    clear: flashes.clear,
  }
}
