// What only the page build has: BigInt tokens, thrown strings, object lifetimes and the values
// that cross into the page. The engine's behaviour itself is covered by the shared vectors.
import { describe, expect, it } from 'vitest'
import { TOKEN_RANGE_MESSAGE } from './subscription-engine'
import { newEngine } from './__tests__/load-module'

const U64_MAX = 2n ** 64n - 1n

function thrown(call: () => unknown): unknown {
  try {
    call()
  } catch (error) {
    return error
  }
  return undefined
}

describe('SubscriptionEngine on the page', () => {
  it('starts pending and idle, with BigInt and undefined values', async () => {
    const engine = await newEngine()
    expect(engine.hasPending()).toBe(true)
    const snapshot = engine.snapshot()
    expect(snapshot.status).toBe('Idle')
    expect(snapshot.appliedRevision).toBeUndefined()
    expect(snapshot.generation).toBe(1n)
    expect(snapshot.desiredRevision).toBe(0n)
    const action = engine.begin()
    expect(action?.id).toBe(1n)
    expect(engine.begin()).toBeUndefined()
    engine.free()
  })

  it.each<[string, unknown, unknown]>([
    ['a Number generation', 1, 1n],
    ['a negative revision', 1n, -1n],
    ['a revision of 2^64', 1n, 2n ** 64n],
    ['a string token', '1', 1n],
    ['an absent token', undefined, 1n],
  ])('refuses %s before touching the engine', async (_what, generation, revision) => {
    const engine = await newEngine()
    const g = generation as bigint
    const r = revision as bigint
    expect(thrown(() => engine.setContracts('  ', g, r, ['  ']))).toBe(TOKEN_RANGE_MESSAGE)
    expect(thrown(() => engine.release('  ', g, r))).toBe(TOKEN_RANGE_MESSAGE)
    expect(engine.snapshot().desiredRevision).toBe(0n)
    engine.free()
  })

  it('carries the whole unsigned 64-bit range both ways', async () => {
    const engine = await newEngine()
    const generation = engine.acquire('panel')
    expect(engine.setContracts('panel', generation, U64_MAX, ['ESZ5'])).toBe(true)
    expect(engine.sourceRevision('panel')).toBe(U64_MAX)
    // The source's revision can go no further.
    expect(thrown(() => engine.replace('panel', ['NQZ5']))).toBe(
      'RTS0004: subscription counter exhausted',
    )
    expect(engine.desired()).toEqual(['ESZ5'])
    engine.free()
  })

  it('throws engine failures as plain strings of code and message', async () => {
    const engine = await newEngine()
    const owner = thrown(() => engine.acquire(' \u3000 '))
    expect(owner).toBe('RTS0002: subscription owner must not be empty')
    expect(typeof owner).toBe('string')
    expect(thrown(() => engine.subscribe('panel', ['ESZ5', '\t']))).toBe(
      'RTS0003: subscription scope must not be empty',
    )
    expect(engine.sources()).toEqual([])
    engine.free()
  })

  it('refuses arguments of the wrong kind with a TypeError', async () => {
    const engine = await newEngine()
    expect(thrown(() => engine.acquire(42 as unknown as string))).toBeInstanceOf(TypeError)
    expect(thrown(() => engine.replace('p', 'ESZ5' as unknown as string[]))).toBeInstanceOf(
      TypeError,
    )
    expect(thrown(() => engine.replace('p', [1] as unknown as string[]))).toBeInstanceOf(TypeError)
    engine.free()
  })

  it('completes only live actions made by this module', async () => {
    const engine = await newEngine()
    const action = engine.begin()!
    const fake = {
      id: 1n,
      generation: 1n,
      revision: 0n,
      symbols: [],
      toSubscribe: [],
      toUnsubscribe: [],
    }
    expect(thrown(() => engine.complete(fake as never, true))).toBeInstanceOf(TypeError)
    expect(thrown(() => engine.complete(undefined as never, true))).toBeInstanceOf(TypeError)
    const copy = engine.begin()
    expect(copy).toBeUndefined()
    action.free()
    expect(thrown(() => engine.complete(action, true))).toBeInstanceOf(TypeError)
    // The freed action was the one in flight: the engine waits for it until the connection is reset.
    expect(engine.hasPending()).toBe(false)
    engine.resetConnection()
    expect(engine.begin()?.generation).toBe(2n)
    engine.free()
  })

  it('refuses use after free, and free is idempotent', async () => {
    const engine = await newEngine()
    const snapshot = engine.snapshot()
    engine.free()
    engine.free()
    expect(thrown(() => engine.hasPending())).toBeInstanceOf(Error)
    expect(snapshot.generation).toBe(1n)
    snapshot.free()
    expect(thrown(() => snapshot.status)).toBeInstanceOf(Error)
  })

  it('hands out fresh array copies and keeps texts intact', async () => {
    const engine = await newEngine()
    const symbols = ['沪深300 IF2512', 'é', 'ESZ5', '📈']
    expect(engine.replace('panel', symbols)).toBe(true)
    const first = engine.desired()
    first.push('mutated')
    expect(engine.desired()).toEqual(['ESZ5', 'é', '沪深300 IF2512', '📈'])
    const action = engine.begin()!
    const list = action.toSubscribe
    list.length = 0
    expect(action.toSubscribe).toHaveLength(4)
    expect(action.symbols).toEqual(engine.desired())
    engine.free()
  })

  it('keeps working when a large list makes the module memory grow', async () => {
    const engine = await newEngine()
    const symbols = Array.from(
      { length: 60_000 },
      (_, i) => `CONTRACT-${String(i).padStart(8, '0')}-XYZ`,
    )
    expect(engine.replace('watchlist', symbols)).toBe(true)
    const desired = engine.desired()
    expect(desired).toHaveLength(60_000)
    expect(desired[59_999]).toBe(symbols[59_999])
    expect(engine.ownerCount(symbols[123]!)).toBe(1)
    engine.free()
  })
})
