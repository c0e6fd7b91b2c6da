// Page objects that the page forgets, never calling free(), give their module memory back when the
// garbage collector reclaims them. Runs with --expose-gc (vitest.config.ts).
import { describe, expect, it, vi } from 'vitest'
import { subscriptionsModule } from './bindings'
import { newEngine } from './__tests__/load-module'

const SYMBOLS = Array.from(
  { length: 20_000 },
  (_, i) => `FORGOTTEN-CONTRACT-${String(i).padStart(6, '0')}`,
)

const gc = (globalThis as { gc?: () => void }).gc

// An engine holding many symbols, an action that copies them and a snapshot of it, all dropped
// without free(): nothing outside this function keeps them.
async function useAndForget(): Promise<void> {
  const engine = await newEngine()
  const generation = engine.acquire('panel')
  expect(engine.setContracts('panel', generation, 1n, SYMBOLS)).toBe(true)
  const action = engine.begin()!
  expect(engine.complete(action, true)).toBe(true)
  expect(engine.snapshot().applied).toHaveLength(SYMBOLS.length)
}

// Collects until `done` holds, letting the finalisers (queued as tasks after a collection) run.
async function collectUntil(done: () => boolean, deadlineMs = 20_000): Promise<void> {
  const end = Date.now() + deadlineMs
  while (!done()) {
    if (Date.now() > end) throw new Error('the finalisers did not run before the deadline')
    gc!()
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}

// Counts the calls of each class's release function. The loader's exports replace themselves with
// the module's own functions on their first call, so each is called once (by free()) before it is
// watched.
async function watchReleases() {
  const engine = await newEngine()
  const action = engine.begin()!
  const snapshot = engine.snapshot()
  action.free()
  snapshot.free()
  engine.free()
  const m = subscriptionsModule()
  const spies = [
    vi.spyOn(m, '_subscriptionengine_free'),
    vi.spyOn(m, '_subscriptionaction_free'),
    vi.spyOn(m, '_subscriptionsnapshot_free'),
  ]
  return () => spies.map((spy) => spy.mock.calls.length)
}

describe('forgotten page objects', () => {
  it('are released by their finalisers, so the module memory stops growing', async () => {
    expect(gc, 'tests run with --expose-gc').toBeTypeOf('function')
    const releases = await watchReleases()
    const released = (count: number) => releases().every((calls) => calls >= count)
    await useAndForget()
    await collectUntil(() => released(1))
    const m = subscriptionsModule()
    const afterOne = m.HEAPU8.buffer.byteLength

    // Each round needs as much memory as the first. Released, it is used again: the module may
    // grow once more (a fifth) as the free space fragments. Forgotten engines kept alive would
    // add a round's memory every round, over four times the first round's size by the end.
    const rounds = 8
    for (let round = 2; round <= rounds + 1; ++round) {
      await useAndForget()
      await collectUntil(() => released(round))
    }
    expect(releases()).toEqual([rounds + 1, rounds + 1, rounds + 1])
    expect(m.HEAPU8.buffer.byteLength).toBeLessThan(afterOne * 1.5)
  }, 60_000)
})
