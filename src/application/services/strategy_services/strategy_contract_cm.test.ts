// @vitest-environment jsdom
// The command wrappers: what each sends, what it answers, and whether a refusal is shown.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import type { FakeShellBridge } from '@/shell/testing/fake-shell-bridge'

const shown = vi.hoisted(() => vi.fn())
vi.mock('@/error', async (original) => ({
  ...(await original<typeof import('@/error')>()),
  showRefusal: shown,
}))

const {
  createStrategyContract,
  deleteStrategyContracts,
  getStrategyContracts,
  updateStrategyContract,
} = await import('./strategy_contract_cm')

const contract: StrategyContract = {
  contract_name: 'SPR',
  contract_date: '202503',
  price_formula: 'p1-p2',
  tick_size: 0.5,
  min_active_vol: 1,
  max_vol: '10',
  leg_contracts: [],
}
const committed: StrategyContractList = { contracts: [contract], st_group: 'G', revision: 4 }
const refusal = { errorCode: 'ST0006', errorMsg: 'stale', errorAction: null }

let bridge: FakeShellBridge
beforeEach(() => {
  bridge = installFakeShellBridge()
  shown.mockClear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeShellBridge()
  vi.restoreAllMocks()
})

describe('strategy contract command wrappers', () => {
  const cases: Array<{
    name: string
    call: () => Promise<StrategyContractList>
    command: string
    args: unknown
    toasted: boolean
  }> = [
    {
      name: 'the list, unforced by default',
      call: () => getStrategyContracts(),
      command: 'strategy_contract_list',
      args: { force: false },
      toasted: true,
    },
    {
      name: 'the list, forced',
      call: () => getStrategyContracts({ force: true }),
      command: 'strategy_contract_list',
      args: { force: true },
      toasted: true,
    },
    {
      name: 'a create',
      call: () => createStrategyContract(contract),
      command: 'strategy_contract_create',
      args: { contract },
      toasted: true,
    },
    {
      name: 'a create whose failure the caller shows',
      call: () => createStrategyContract(contract, { suppressErrorToast: true }),
      command: 'strategy_contract_create',
      args: { contract },
      toasted: false,
    },
    {
      name: 'an update, every member under its command name',
      call: () =>
        updateStrategyContract(
          {
            originalContractName: 'OLD',
            originalContractDate: '202501',
            modifiedStrategyContract: contract,
            expectedRevision: 3,
          },
          { suppressErrorToast: true },
        ),
      command: 'strategy_contract_update',
      args: {
        originalContractName: 'OLD',
        originalContractDate: '202501',
        modifiedStrategyContract: contract,
        expectedRevision: 3,
      },
      toasted: false,
    },
    {
      name: 'a delete, whose failure is always shown',
      call: () => deleteStrategyContracts(['STRATEGY\\SPR\\202503'], 3),
      command: 'strategy_contract_delete',
      args: { contracts: ['STRATEGY\\SPR\\202503'], expectedRevision: 3 },
      toasted: true,
    },
  ]

  it.each(cases)('$name: sent as the command reads it, the committed list answered', async (c) => {
    bridge.answer(c.command, () => committed)
    await expect(c.call()).resolves.toEqual(committed)
    expect(bridge.sent(c.command).at(-1)?.args).toEqual(c.args)
  })

  it.each(cases)('$name: a refusal is thrown on, shown only when asked', async (c) => {
    bridge.answer(c.command, () => {
      throw refusal
    })
    await expect(c.call()).rejects.toBe(refusal)
    expect(shown).toHaveBeenCalledTimes(c.toasted ? 1 : 0)
  })
})
