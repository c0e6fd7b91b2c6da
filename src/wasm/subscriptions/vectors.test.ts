// The shared test vectors of components/subscriptions/tests/vectors on the shipped WebAssembly
// module; ctest runs the same files on the native engine.
import { readdirSync, readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import type { SubscriptionAction, SubscriptionEngine } from './subscription-engine'
import { newEngine } from './__tests__/load-module'

interface Step {
  op: string
  engine?: string
  source?: string
  scope?: string
  generation?: string
  revision?: string
  symbols?: string[]
  action?: string
  success?: boolean
  expect?: unknown
  error?: string
}

interface VectorCase {
  name: string
  // When given, checked after every step: an idle engine's applied set is the union of the held
  // sources' symbols (those of this list that some source holds).
  universe?: string[]
  steps: Step[]
}

interface VectorFile {
  description: string
  cases: VectorCase[]
}

const vectorsDir = new URL('../../../components/subscriptions/tests/vectors/', import.meta.url)
const files = readdirSync(vectorsDir)
  .filter((name) => name.endsWith('.json'))
  .sort()

const tokenText = (value: bigint | undefined) => (value === undefined ? null : value.toString())

// The engine's lists are sorted byte-wise, as the native one sorts them.
const byteOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

function renderAction(action: SubscriptionAction) {
  return {
    id: tokenText(action.id),
    generation: tokenText(action.generation),
    revision: tokenText(action.revision),
    symbols: action.symbols,
    toSubscribe: action.toSubscribe,
    toUnsubscribe: action.toUnsubscribe,
  }
}

class Runner {
  private engines = new Map<string, SubscriptionEngine>()
  private actions = new Map<string, SubscriptionAction>()

  async start(): Promise<void> {
    this.engines.set('main', await newEngine())
  }

  async run(step: Step): Promise<unknown> {
    const name = step.engine ?? 'main'
    if (step.op === 'new') {
      this.engines.set(name, await newEngine())
      return null
    }
    const engine = this.engines.get(name)
    if (!engine) throw new Error(`no engine ${name}`)
    const source = step.source ?? ''
    const symbols = step.symbols ?? []
    const generation = BigInt(step.generation ?? '0')
    const revision = BigInt(step.revision ?? '0')
    switch (step.op) {
      case 'free':
        engine.free()
        this.engines.delete(name)
        return null
      case 'acquire':
        return tokenText(engine.acquire(source))
      case 'setContracts':
        return engine.setContracts(source, generation, revision, symbols)
      case 'release':
        return engine.release(source, generation, revision)
      case 'releaseSource':
        return engine.releaseSource(source)
      case 'subscribe':
        return engine.subscribe(source, symbols)
      case 'unsubscribe':
        return engine.unsubscribe(source, symbols)
      case 'replace':
        return engine.replace(source, symbols)
      case 'clear':
        engine.clear()
        return null
      case 'invalidate':
        engine.invalidate()
        return null
      case 'resetConnection':
        engine.resetConnection()
        return null
      case 'begin': {
        const action = engine.begin()
        if (!action) return null
        if (step.action) this.actions.set(step.action, action)
        return renderAction(action)
      }
      case 'complete': {
        const action = this.actions.get(step.action ?? '')
        if (!action) throw new Error(`no action ${step.action}`)
        return engine.complete(action, step.success ?? false)
      }
      case 'hasPending':
        return engine.hasPending()
      case 'snapshot': {
        const snapshot = engine.snapshot()
        const rendered = {
          applied: snapshot.applied,
          appliedRevision: tokenText(snapshot.appliedRevision),
          desired: snapshot.desired,
          desiredRevision: tokenText(snapshot.desiredRevision),
          generation: tokenText(snapshot.generation),
          status: snapshot.status,
        }
        snapshot.free()
        return rendered
      }
      case 'desired':
        return engine.desired()
      case 'sources':
        return engine.sources()
      case 'sourceGeneration':
        return tokenText(engine.sourceGeneration(source))
      case 'sourceRevision':
        return tokenText(engine.sourceRevision(source))
      case 'ownerCount':
        return engine.ownerCount(step.scope ?? '')
      default:
        throw new Error(`unknown op ${step.op}`)
    }
  }

  // What breaks the idle engine's invariant, or undefined when it holds.
  idleInvariantBroken(universe: string[]): string | undefined {
    const engine = this.engines.get('main')
    if (!engine) return undefined
    const snapshot = engine.snapshot()
    const status = snapshot.status
    const applied = [...snapshot.applied]
    snapshot.free()
    if (status !== 'Idle') return undefined
    const held = universe.filter((symbol) => engine.ownerCount(symbol) > 0).sort(byteOrder)
    return JSON.stringify(applied) === JSON.stringify(held)
      ? undefined
      : `idle with applied ${JSON.stringify(applied)} but held ${JSON.stringify(held)}`
  }

  dispose(): void {
    for (const action of this.actions.values()) action.free()
    for (const engine of this.engines.values()) engine.free()
  }
}

describe.each(files)('subscription vectors %s', (file) => {
  const vectors = JSON.parse(readFileSync(new URL(file, vectorsDir), 'utf8')) as VectorFile

  it.each(vectors.cases.map((c) => [c.name, c] as const))('%s', async (_name, vectorCase) => {
    const runner = new Runner()
    await runner.start()
    try {
      for (const [index, step] of vectorCase.steps.entries()) {
        const where = `step ${index + 1} (${step.op})`
        if (step.error !== undefined) {
          let thrown: unknown = '<no error>'
          try {
            await runner.run(step)
          } catch (error) {
            thrown = error
          }
          expect(thrown, where).toBe(step.error)
        } else {
          expect(await runner.run(step), where).toEqual(step.expect ?? null)
        }
        if (vectorCase.universe) {
          expect(runner.idleInvariantBroken(vectorCase.universe), where).toBeUndefined()
        }
      }
    } finally {
      runner.dispose()
    }
  })
})
