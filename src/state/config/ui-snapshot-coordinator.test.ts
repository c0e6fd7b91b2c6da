import { describe, expect, it } from 'vitest'
import { settle } from '@/shell/testing/fake-shell-bridge'
import { UiSnapshotCoordinator } from './ui-snapshot-coordinator'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** A coordinator whose reads and writes the test answers one by one. */
function harness(concurrentChanges = true) {
  const reads: ReturnType<typeof deferred<string>>[] = []
  const applied: string[] = []
  const coordinator = new UiSnapshotCoordinator<string>({
    read: () => {
      const read = deferred<string>()
      reads.push(read)
      return read.promise
    },
    apply: (value) => applied.push(value),
    concurrentChanges,
  })
  const writes: ReturnType<typeof deferred<string>>[] = []
  const changed: string[] = []
  let invalidated = 0
  function change() {
    const write = deferred<string>()
    writes.push(write)
    const done = coordinator.mutate(
      () => write.promise,
      (result) => changed.push(result),
      () => {
        invalidated += 1
      },
    )
    done.catch(() => undefined)
    return done
  }
  return {
    coordinator,
    reads,
    applied,
    writes,
    changed,
    change,
    invalidated: () => invalidated,
  }
}

describe('UiSnapshotCoordinator reads', () => {
  it.each([
    // [case, second call forced, the first read started before the second call]
    ['an unforced call joins a read on its way', false, true, 1],
    ['a forced call joins a read not sent yet', true, false, 1],
    ['a forced call does not join a read on its way', true, true, 2],
  ])('%s', async (_case, force, firstStarted, expectedReads) => {
    const h = harness()
    // A change in flight holds the first read back until it settles.
    const change = firstStarted ? null : h.change()
    if (change) h.coordinator.refresh().catch(() => undefined)
    const first = firstStarted ? h.coordinator.refresh() : null
    await settle()
    const second = h.coordinator.refresh(force)
    if (change) {
      // The read was asked for after the change began: the forced call may join it.
      h.writes[0]!.resolve('w')
    }
    await settle()
    expect(h.reads).toHaveLength(expectedReads)
    for (const read of h.reads) read.resolve(`r${h.reads.indexOf(read)}`)
    await Promise.all([first, second, change])
    // Only the newest read is applied.
    expect(h.applied).toEqual([`r${expectedReads - 1}`])
  })

  it('drops a read asked for before a change began, and starts a new one after', async () => {
    const h = harness()
    const early = h.coordinator.refresh()
    await settle()
    const change = h.change()
    const late = h.coordinator.refresh()
    h.reads[0]!.resolve('before the change')
    await early
    expect(h.applied).toEqual([])
    h.writes[0]!.resolve('change reply')
    await settle()
    // The later read waited for the change in flight and is the one applied.
    expect(h.reads).toHaveLength(2)
    h.reads[1]!.resolve('after the change')
    await Promise.all([late, change])
    expect(h.changed).toEqual(['change reply'])
    expect(h.applied).toEqual(['after the change'])
  })

  it('reads at once beside a change when changes run one after another', async () => {
    const h = harness(false)
    h.change()
    const read = h.coordinator.refresh()
    await settle()
    expect(h.reads).toHaveLength(1)
    h.reads[0]!.resolve('r')
    await read
    expect(h.applied).toEqual(['r'])
  })

  it('passes a failed read on and is not loading after it', async () => {
    const h = harness()
    const read = h.coordinator.refresh()
    expect(h.coordinator.loading.value).toBe(true)
    h.reads[0]!.reject(new Error('refused'))
    await expect(read).rejects.toThrow('refused')
    expect(h.coordinator.loading.value).toBe(false)
  })
})

describe('UiSnapshotCoordinator changes', () => {
  it('on failure forgets what was shown, reads again, never writes again, and settles after that read', async () => {
    const h = harness()
    let settled = false
    const change = h.change().finally(() => {
      settled = true
    })
    expect(h.coordinator.saving.value).toBe(true)
    h.writes[0]!.reject(new Error('outcome unknown'))
    await settle()
    expect(h.invalidated()).toBe(1)
    expect(h.reads).toHaveLength(1)
    expect(settled).toBe(false)
    h.reads[0]!.resolve('fresh')
    await expect(change).rejects.toThrow('outcome unknown')
    expect(h.applied).toEqual(['fresh'])
    expect(h.writes).toHaveLength(1)
    expect(h.coordinator.saving.value).toBe(false)
  })

  it('runs changes side by side, or one after another', async () => {
    for (const concurrent of [true, false]) {
      const writes: string[] = []
      const gates = [deferred<string>(), deferred<string>()]
      const coordinator = new UiSnapshotCoordinator<string>({
        read: () => Promise.resolve('r'),
        apply: () => undefined,
        concurrentChanges: concurrent,
      })
      const run = (n: number) =>
        coordinator.mutate(
          () => {
            writes.push(`w${n}`)
            return gates[n]!.promise
          },
          () => undefined,
          () => undefined,
        )
      const both = Promise.all([run(0), run(1)])
      await settle()
      expect(writes, `concurrent ${concurrent}`).toEqual(concurrent ? ['w0', 'w1'] : ['w0'])
      gates[0]!.resolve('a')
      await settle()
      expect(writes).toEqual(['w0', 'w1'])
      gates[1]!.resolve('b')
      await both
    }
  })
})

describe('UiSnapshotCoordinator scope', () => {
  it.each([
    ['reset', false],
    ['dispose', true],
  ])('%s forgets the old scope’s reads and changes', async (_how, disposed) => {
    const h = harness()
    const read = h.coordinator.refresh()
    const change = h.change()
    await settle()
    if (disposed) h.coordinator.dispose()
    else h.coordinator.reset()
    expect(h.coordinator.loading.value).toBe(false)
    expect(h.coordinator.saving.value).toBe(false)
    h.writes[0]!.reject(new Error('late'))
    await expect(change).rejects.toThrow('late')
    for (const r of h.reads) r.resolve('old scope')
    await read
    // Neither the late failure nor the late read reach the new scope.
    expect(h.invalidated()).toBe(0)
    expect(h.applied).toEqual([])
    expect(h.changed).toEqual([])

    const next = h.coordinator.refresh()
    if (disposed) {
      await next
      expect(h.reads).toHaveLength(1)
      await expect(
        h.coordinator.mutate(
          () => Promise.resolve('x'),
          () => undefined,
          () => undefined,
        ),
      ).rejects.toThrow()
    } else {
      expect(h.reads).toHaveLength(2)
      h.reads[1]!.resolve('new scope')
      await next
      expect(h.applied).toEqual(['new scope'])
    }
  })
})
