// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'
import {
  FakeShellBridge,
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
} from '@/shell/testing/fake-shell-bridge'
import {
  STRATEGY_CONTRACTS_TOPIC,
  applyCommittedStrategyContracts,
  buildStrategyContractRename,
  findStrategyContractBySourceKey,
  getCachedStrategyContracts,
  getCachedStrategyContractsRevision,
  loadStrategyContractSnapshot,
  resetStrategyContractSourceForTests,
  resolveLatestStrategyContractSourceKey,
  resolveStrategyContractTickSize,
  shouldRefreshStrategyContracts,
  subscribeStrategyContractSnapshots,
} from './strategy_contract_source'

function contract(name: string, date: string, tick = 0.5): StrategyContract {
  return {
    contract_name: name,
    contract_date: date,
    price_formula: 'p1-p2',
    tick_size: tick,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: [],
  }
}

function list(revision: number, ...contracts: StrategyContract[]): StrategyContractList {
  return { contracts, st_group: 'G', revision }
}

const names = () => getCachedStrategyContracts().map((c) => c.contract_name)

let bridge: FakeShellBridge

beforeEach(() => {
  resetStrategyContractSourceForTests()
  bridge = installFakeShellBridge()
})

afterEach(() => {
  removeFakeShellBridge()
  vi.restoreAllMocks()
})

// Answers the n-th call of the list command still waiting.
function answer(n: number, result: StrategyContractList): void {
  const pending = bridge.pending('strategy_contract_list')[n]
  if (pending === undefined) throw new Error(`no list command #${n} waiting`)
  pending.resolve(result)
}

function sentArgs(n: number): unknown {
  return bridge.sent('strategy_contract_list')[n]?.args
}

function push(payload: unknown): void {
  bridge.emit(STRATEGY_CONTRACTS_TOPIC, payload)
}

describe('the cache follows the revision', () => {
  it('ignores a committed event older than the answer it holds', async () => {
    const load = loadStrategyContractSnapshot()
    await settle()
    answer(0, list(5, contract('NEW', '1')))
    await load
    expect(bridge.listenerCount(STRATEGY_CONTRACTS_TOPIC)).toBe(1)
    push({
      kind: 'strategy-contracts-committed',
      snapshot: list(4, contract('OLD', '1')),
      rename: null,
    })
    expect(names()).toEqual(['NEW'])
    expect(getCachedStrategyContractsRevision()).toBe(5)
  })

  it('keeps the contracts on an invalidation and refreshes on the next load', async () => {
    applyCommittedStrategyContracts(list(3, contract('A', '1')))
    const seen: boolean[] = []
    subscribeStrategyContractSnapshots((_snapshot, current) => seen.push(current))
    expect(shouldRefreshStrategyContracts()).toBe(false)
    push({ kind: 'strategy-contracts-invalidated', snapshot: list(4, contract('A', '1')) })
    expect(shouldRefreshStrategyContracts()).toBe(true)
    expect(names()).toEqual(['A'])
    expect(seen).toEqual([false])

    const load = loadStrategyContractSnapshot()
    await settle()
    expect(bridge.sent('strategy_contract_list')).toHaveLength(1)
    answer(0, list(5, contract('A', '1')))
    expect((await load).revision).toBe(5)
    expect(shouldRefreshStrategyContracts()).toBe(false)
  })
})

describe('loads', () => {
  it('two unforced loads share one command', async () => {
    const first = loadStrategyContractSnapshot()
    const second = loadStrategyContractSnapshot()
    await settle()
    expect(bridge.sent('strategy_contract_list')).toHaveLength(1)
    expect(sentArgs(0)).toEqual({ force: false })
    answer(0, list(2, contract('A', '1')))
    expect(await first).toEqual(await second)
  })

  it('a forced load asks again and the earlier answer is not applied', async () => {
    const unforced = loadStrategyContractSnapshot()
    await settle()
    const forced = loadStrategyContractSnapshot({ force: true })
    await settle()
    expect(sentArgs(1)).toEqual({ force: true })
    answer(0, list(7, contract('EARLY', '1')))
    await unforced
    expect(names()).toEqual([])
    answer(0, list(6, contract('FORCED', '1')))
    await forced
    expect(names()).toEqual(['FORCED'])
  })

  it('a failed listener registration is retried, with its warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const listen = vi.spyOn(bridge, 'listen').mockImplementationOnce(() => {
      throw new Error('not ready')
    })
    subscribeStrategyContractSnapshots(() => undefined)
    await settle()
    expect(warn).toHaveBeenCalledWith(
      '[strategy contracts] failed to listen for snapshot events',
      expect.any(Error),
    )
    subscribeStrategyContractSnapshots(() => undefined)
    await settle()
    expect(listen).toHaveBeenCalledTimes(2)
    expect(bridge.listenerCount(STRATEGY_CONTRACTS_TOPIC)).toBe(1)
  })
})

describe('source keys', () => {
  it('old keys resolve through renames until the old contract exists again', () => {
    subscribeStrategyContractSnapshots(() => undefined)
    applyCommittedStrategyContracts(list(1, contract('A', 'B')))
    push({
      kind: 'strategy-contracts-committed',
      snapshot: list(2, contract('C', 'B')),
      rename: { old_key: 'STRATEGY\\A\\B', new_key: 'STRATEGY\\C\\B' },
    })
    expect(resolveLatestStrategyContractSourceKey('strategy\\a\\b')).toBe('STRATEGY\\C\\B')
    push({
      kind: 'strategy-contracts-committed',
      snapshot: list(3, contract('D', 'B')),
      rename: buildStrategyContractRename('C', 'B', 'D', 'B'),
    })
    expect(resolveLatestStrategyContractSourceKey('STRATEGY\\A\\B')).toBe('STRATEGY\\D\\B')
    expect(resolveLatestStrategyContractSourceKey(' strategy\\c\\b ')).toBe('STRATEGY\\D\\B')
    expect(resolveLatestStrategyContractSourceKey('strategy\\d\\b')).toBe('STRATEGY\\D\\B')

    applyCommittedStrategyContracts(list(4, contract('A', 'B'), contract('D', 'B')))
    expect(resolveLatestStrategyContractSourceKey('strategy\\a\\b')).toBe('STRATEGY\\A\\B')
    expect(resolveLatestStrategyContractSourceKey('STRATEGY\\C\\B')).toBe('STRATEGY\\D\\B')
    applyCommittedStrategyContracts(list(5))
    expect(resolveLatestStrategyContractSourceKey('STRATEGY\\C\\B')).toBe('STRATEGY\\C\\B')
  })

  it('keeps a command result rename only while its contract is listed', () => {
    applyCommittedStrategyContracts(list(1, contract('A', 'B')))
    applyCommittedStrategyContracts(list(2, contract('X', '1')), {
      old_key: 'STRATEGY\\A\\B',
      new_key: 'STRATEGY\\C\\B',
    })
    expect(resolveLatestStrategyContractSourceKey('STRATEGY\\A\\B')).toBe('STRATEGY\\A\\B')
  })

  it('finds by the exact key after a case-folded prefix test', () => {
    applyCommittedStrategyContracts(list(1, contract('C', 'B', 0.25), contract('Z', '1', 0)))
    expect(findStrategyContractBySourceKey(' STRATEGY\\C\\B ')?.contract_name).toBe('C')
    expect(findStrategyContractBySourceKey('strategy\\C\\B')).toBeNull()
    expect(findStrategyContractBySourceKey('C\\B')).toBeNull()
    expect(resolveStrategyContractTickSize('STRATEGY\\C\\B')).toBe(0.25)
    expect(resolveStrategyContractTickSize('STRATEGY\\Z\\1')).toBeNull()
    expect(buildStrategyContractRename('A', '1', 'A', '1')).toBeNull()
  })
})
