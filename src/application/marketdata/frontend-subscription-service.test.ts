// @vitest-environment jsdom
// The window's upstream driver over the shipped subscriptions module, with a fake shell that
// records every command and answers as each case says.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge, ShellConnectionChange } from '@/shell'
import { createSubscriptionEngine } from '@/wasm/subscriptions'
import {
  createFrontendSubscriptionService,
  DOM_SOURCE_COMMANDS,
  FOREIGN_SOURCE_MESSAGE,
  PRICE_SOURCE_COMMANDS,
  WINDOW_STOPPED_MESSAGE,
  type WindowSubscriptions,
} from './frontend-subscription-service'

// The shipped module's bytes (a page of jsdom has no file URL to find it beside the loader by).
const wasmBytes = () =>
  readFileSync(resolve(process.cwd(), 'src/wasm/subscriptions/ozmira_subscriptions_wasm_bg.wasm'))

interface Call {
  cmd: string
  dto: Record<string, unknown>
  at: number
}

type Answer = (cmd: string) => Promise<unknown> | undefined

let calls: Call[] = []
let answer: Answer = () => undefined
let channelChanges = new Set<(change: ShellConnectionChange) => void>()

function fakeShell(): ShellBridge {
  return {
    onConnection: (handler) => {
      channelChanges.add(handler)
      return () => channelChanges.delete(handler)
    },
    metadata: { currentWindow: { label: 'main' } },
    invoke: ((cmd: string, args?: unknown) => {
      calls.push({ cmd, dto: (args as { dto: Record<string, unknown> }).dto, at: Date.now() })
      const scripted = answer(cmd)
      if (scripted !== undefined) return scripted
      return Promise.resolve({ result: cmd.endsWith('acquire_source') ? '7' : 'success' })
    }) as ShellBridge['invoke'],
    listen: vi.fn(),
  }
}

const refusal = () => Promise.reject({ errorCode: 'MD2003', errorMsg: 'down', errorKey: null })
const panel = (subId: string, label = 'main') => ({
  kind: 'window' as const,
  source: label,
  primaryId: 'dock-1',
  subId,
})
const commands = (cmd: string) => calls.filter((c) => c.cmd === cmd)

async function start(): Promise<WindowSubscriptions> {
  return createFrontendSubscriptionService(PRICE_SOURCE_COMMANDS, {
    engine: { wasmBinary: wasmBytes() },
  })
}

beforeAll(async () => {
  await createSubscriptionEngine({ wasmBinary: wasmBytes() })
})

beforeEach(() => {
  calls = []
  answer = () => undefined
  channelChanges = new Set()
  window.__OZMIRA_SHELL__ = fakeShell()
})

afterEach(() => {
  vi.useRealTimers()
  delete window.__OZMIRA_SHELL__
})

describe('the window subscription driver', () => {
  it('subscribes again once the page channel reconnects: the source acquired anew, the whole set stated', async () => {
    const subscriptions = await start()
    subscriptions.set(panel('a'), ['CU2501'])
    subscriptions.set(panel('b'), ['AL2502'])
    await vi.waitFor(() =>
      expect(commands('md_reconcile_source').at(-1)?.dto.symbols).toEqual(['AL2502', 'CU2501']),
    )
    const before = calls.length
    let acquired = 0
    answer = (cmd) =>
      cmd === 'md_acquire_source' ? Promise.resolve({ result: String(8 + acquired++) }) : undefined
    for (const tell of [...channelChanges]) tell('reconnected')
    await vi.waitFor(() => expect(calls.length).toBe(before + 2))
    expect(calls.slice(before).map((c) => [c.cmd, c.dto.generation, c.dto.symbols])).toEqual([
      ['md_acquire_source', undefined, undefined],
      ['md_reconcile_source', '8', ['AL2502', 'CU2501']],
    ])
    subscriptions.stop()
    expect(channelChanges.size).toBe(0)
  })

  it('merges the panels of the window into one whole-window source upstream', async () => {
    const subscriptions = await start()
    subscriptions.set(panel('a'), ['CU2501'])
    subscriptions.set(panel('b'), ['AL2502', 'CU2501'])
    await vi.waitFor(() =>
      expect(commands('md_reconcile_source').at(-1)?.dto.symbols).toEqual(['AL2502', 'CU2501']),
    )
    expect(commands('md_acquire_source').map((c) => c.dto)).toEqual([
      { kind: 'window', source: 'main' },
    ])
    for (const call of commands('md_reconcile_source')) {
      expect(call.dto.source).toEqual({ kind: 'window', source: 'main' })
      expect(call.dto.generation).toBe('7')
      expect(typeof call.dto.revision).toBe('string')
    }
    subscriptions.stop()
  })

  it.each([
    ['a panel of another window', panel('a', 'other')],
    ['a task source', { kind: 'task' as const, source: 'main', primaryId: 'x' }],
  ])('refuses %s locally', async (_name, source) => {
    const subscriptions = await start()
    expect(() => subscriptions.set(source, ['CU2501'])).toThrow(FOREIGN_SOURCE_MESSAGE)
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(calls.filter((c) => c.cmd !== 'md_release_source')).toEqual([])
    subscriptions.stop()
  })

  it('releases the upstream source when nothing is wanted and acquires anew after', async () => {
    const subscriptions = await start()
    subscriptions.set(panel('a'), ['CU2501'])
    await vi.waitFor(() => expect(commands('md_reconcile_source')).toHaveLength(1))
    subscriptions.release(panel('a'))
    await vi.waitFor(() => expect(commands('md_release_source')).toHaveLength(1))
    const release = commands('md_release_source')[0]!.dto
    expect(release.generation).toBe('7')
    expect(BigInt(release.revision as string)).toBeGreaterThan(
      BigInt(commands('md_reconcile_source')[0]!.dto.revision as string),
    )
    subscriptions.set(panel('a'), ['AL2502'])
    await vi.waitFor(() => expect(commands('md_reconcile_source')).toHaveLength(2))
    expect(calls.map((c) => c.cmd)).toEqual([
      'md_acquire_source',
      'md_reconcile_source',
      'md_release_source',
      'md_acquire_source',
      'md_reconcile_source',
    ])
    subscriptions.stop()
  })

  it('acquires again before reconciling when a release reply may have been lost', async () => {
    const subscriptions = await start()
    subscriptions.set(panel('a'), ['CU2501'])
    await vi.waitFor(() => expect(commands('md_reconcile_source')).toHaveLength(1))
    answer = (cmd) => (cmd === 'md_release_source' ? refusal() : undefined)
    subscriptions.release(panel('a'))
    await vi.waitFor(() => expect(commands('md_release_source')).toHaveLength(1))
    answer = () => undefined
    subscriptions.set(panel('a'), ['AL2502'])
    await vi.waitFor(() => expect(commands('md_reconcile_source')).toHaveLength(2))
    expect(calls.slice(2).map((c) => c.cmd)).toEqual([
      'md_release_source',
      'md_acquire_source',
      'md_reconcile_source',
    ])
    subscriptions.stop()
  })

  it('retries a failed action after a doubling delay, reset by a success', async () => {
    vi.useFakeTimers()
    const subscriptions = await start()
    let failing = 8
    answer = (cmd) => (cmd === 'md_reconcile_source' && failing-- > 0 ? refusal() : undefined)
    const t0 = Date.now()
    subscriptions.set(panel('a'), ['CU2501'])
    await vi.advanceTimersByTimeAsync(200_000)
    const tries = commands('md_reconcile_source').map((c) => c.at - t0)
    expect(tries).toEqual([0, 500, 1500, 3500, 7500, 15500, 31500, 61500, 91500])

    // After the success the count starts again.
    failing = 2
    const t1 = Date.now()
    subscriptions.set(panel('a'), ['AL2502'])
    await vi.advanceTimersByTimeAsync(10_000)
    const later = commands('md_reconcile_source')
      .slice(tries.length)
      .map((c) => c.at - t1)
    expect(later).toEqual([0, 500, 1500])
    subscriptions.stop()
  })

  it('sends nothing once stopped, neither for an answer in flight nor for a due retry', async () => {
    vi.useFakeTimers()
    const subscriptions = await start()
    let letGo!: (value: unknown) => void
    answer = (cmd) =>
      cmd === 'md_reconcile_source' ? new Promise((resolve) => (letGo = resolve)) : undefined
    subscriptions.set(panel('a'), ['CU2501'])
    await vi.advanceTimersByTimeAsync(0)
    expect(commands('md_reconcile_source')).toHaveLength(1)
    subscriptions.set(panel('b'), ['AL2502'])
    subscriptions.stop()
    letGo({ result: 'success' })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(calls.map((c) => c.cmd)).toEqual(['md_acquire_source', 'md_reconcile_source'])
    expect(() => subscriptions.set(panel('a'), [])).toThrow(WINDOW_STOPPED_MESSAGE)

    // Stopped during the back-off of a failure.
    calls = []
    answer = () => refusal()
    const retrying = await start()
    retrying.set(panel('a'), ['CU2501'])
    await vi.advanceTimersByTimeAsync(100)
    retrying.stop()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(calls.map((c) => c.cmd)).toEqual(['md_acquire_source'])
  })

  it('drives the depth commands for the depth domain', async () => {
    const subscriptions = await createFrontendSubscriptionService(DOM_SOURCE_COMMANDS, {
      engine: { wasmBinary: wasmBytes() },
    })
    subscriptions.set(panel('ladder'), ['CU2501'])
    await vi.waitFor(() => expect(commands('md_dom_reconcile_source')).toHaveLength(1))
    expect(calls.map((c) => c.cmd)).toEqual(['md_dom_acquire_source', 'md_dom_reconcile_source'])
    subscriptions.stop()
  })
})
