// The loader's once-per-page load, in a file of its own so that the module starts unloaded.
import { describe, expect, it } from 'vitest'
import { createSubscriptionEngine } from './load'
import { SubscriptionEngine } from './subscription-engine'
import { wasmBytes } from './__tests__/load-module'

const broken = { wasmBinary: new Uint8Array([0, 97, 115, 109, 9, 9]), printErr: () => {} }

describe('createSubscriptionEngine', () => {
  it('shares one load, forgets a failed one, and then makes independent engines', async () => {
    expect(() => new SubscriptionEngine()).toThrow(/not loaded/)

    // Both callers wait for the first load, which fails, whatever the second one passed.
    const first = createSubscriptionEngine(broken)
    const second = createSubscriptionEngine({ wasmBinary: wasmBytes() })
    await expect(first).rejects.toBeDefined()
    await expect(second).rejects.toBeDefined()

    // The failure was forgotten: the next call loads again.
    const a = await createSubscriptionEngine({ wasmBinary: wasmBytes() })
    // Loaded once, a later call does not load again, whatever it passes.
    const b = await createSubscriptionEngine(broken)
    expect(a).not.toBe(b)
    a.replace('panel', ['ESZ5'])
    expect(b.desired()).toEqual([])
    expect(new SubscriptionEngine().hasPending()).toBe(true)
    a.free()
    b.free()
  })
})
