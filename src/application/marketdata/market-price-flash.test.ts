import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  PRICE_FLASH_MS,
  createPriceFlashes,
  setMarketPriceFlashEnabled,
} from './market-price-flash'

beforeEach(() => {
  vi.useFakeTimers()
  setMarketPriceFlashEnabled(true)
})
afterEach(() => {
  vi.useRealTimers()
  setMarketPriceFlashEnabled(true)
})

describe('the page’s price flashes', () => {
  it('marks a key for the flash’s time, from its latest change', () => {
    const changes = vi.fn()
    const flashes = createPriceFlashes(changes)
    flashes.flash('last')
    expect(flashes.flashing('last')).toBe(true)
    vi.advanceTimersByTime(PRICE_FLASH_MS - 100)
    flashes.flash('last')
    vi.advanceTimersByTime(PRICE_FLASH_MS - 1)
    expect(flashes.flashing('last')).toBe(true)
    vi.advanceTimersByTime(1)
    expect(flashes.flashing('last')).toBe(false)
    // Told when it started and when it ended, not for the second change within it.
    expect(changes).toHaveBeenCalledTimes(2)
    flashes.dispose()
  })

  it('switched off, ends every set’s flashes at once and starts none until switched on', () => {
    const bid = vi.fn()
    const one = createPriceFlashes(bid)
    const two = createPriceFlashes(() => {})
    one.flash('bid')
    two.flash('ask')
    setMarketPriceFlashEnabled(false)
    expect([one.flashing('bid'), two.flashing('ask')]).toEqual([false, false])
    expect(bid).toHaveBeenCalledTimes(2)
    one.flash('bid')
    expect(one.flashing('bid')).toBe(false)
    // No end left scheduled to fire later.
    expect(vi.getTimerCount()).toBe(0)
    setMarketPriceFlashEnabled(true)
    one.flash('bid')
    expect(one.flashing('bid')).toBe(true)
    one.dispose()
    two.dispose()
  })

  it('a disposed set flashes no more and is not told of the switch', () => {
    const changes = vi.fn()
    const flashes = createPriceFlashes(changes)
    flashes.flash('last')
    flashes.dispose()
    expect(changes).toHaveBeenCalledTimes(2)
    flashes.flash('last')
    setMarketPriceFlashEnabled(false)
    expect(flashes.flashing('last')).toBe(false)
    expect(changes).toHaveBeenCalledTimes(2)
  })
})
