// @vitest-environment jsdom
// Strategy files: the exported text, what a file to import must be, and the import's preview and
// run against a destination list that may change under it.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '@/i18n'
import type {
  StrategyContract,
  StrategyContractList,
  StrategyLegContract,
} from '@/shared/events.generated'
import type { StrategyContractSnapshot } from '@/application/services/strategy_services/strategy_contract_source'
import { STRATEGY_FILE_MAX_BYTES, strategyFileKey } from './strategy-contract-file'
import {
  useStrategyContractTransfer,
  type StrategyContractTransferDeps,
} from './use-strategy-contract-transfer'

const en = (key: string, values?: Record<string, unknown>) =>
  values ? i18n.global.t(key, values) : i18n.global.t(key)

function leg(overrides: Partial<StrategyLegContract> = {}): StrategyLegContract {
  return {
    leg_id: 1,
    exchange_name: 'DCE',
    contract_name: 'm',
    contract_date: '202503',
    side: 0,
    lots_multiplier: 1,
    support_multiplier: 1,
    mode: 0,
    safe_depth: -1,
    active_region: '0',
    min_move: 1,
    tolerance: 2,
    time_al: -1,
    stop_al: -1,
    hedge_flag: 0,
    ...overrides,
  }
}

function contract(name: string, date = '202503', legs = [leg()]): StrategyContract {
  return {
    contract_name: name,
    contract_date: date,
    price_formula: 'p1',
    tick_size: 0.5,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: legs,
  }
}

function fileOf(strategies: unknown, extra: Record<string, unknown> = {}) {
  const text = JSON.stringify({ kind: 'ozmira-halvo-strategies', version: 1, strategies, ...extra })
  return { size: new TextEncoder().encode(text).byteLength, text: async () => text }
}

function snapshot(...contracts: StrategyContract[]): StrategyContractSnapshot {
  return { contracts, st_group: 'G', revision: 1 }
}

// The transfer over a destination list the test changes, with every call recorded.
function harness() {
  let destination: StrategyContract[] = []
  const created: StrategyContract[] = []
  const notices: Array<[string, string]> = []
  let createFailure: ((c: StrategyContract) => unknown) | null = null
  const deps: StrategyContractTransferDeps = {
    loadSnapshot: vi.fn(async () => snapshot(...destination)),
    createStrategy: vi.fn(async (c: StrategyContract) => {
      const failure = createFailure?.(c)
      if (failure !== undefined && failure !== null) throw failure
      created.push(c)
      destination = [...destination, c]
      return { contracts: destination, st_group: 'G', revision: 2 } as StrategyContractList
    }),
    applyCommitted: vi.fn(),
    invalidateCache: vi.fn(),
    cachedContracts: () => [],
    save: vi.fn(async () => '/tmp/halvo-strategies.json'),
    notify: (kind, message) => notices.push([kind, message]),
    reloadProducts: vi.fn(),
  }
  return {
    deps,
    transfer: useStrategyContractTransfer(deps),
    created,
    notices,
    setDestination: (list: StrategyContract[]) => (destination = list),
    failCreate: (rule: (c: StrategyContract) => unknown) => (createFailure = rule),
    statuses: (t: ReturnType<typeof useStrategyContractTransfer>) =>
      t.previewRows.value.map((row) => row.status),
  }
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
})

describe('export', () => {
  it('writes the checked contracts as the strategy file, known members only', async () => {
    const h = harness()
    const withExtra = { ...contract('SPR1'), monitor: 'dropped' } as StrategyContract
    await h.transfer.exportContracts([withExtra])
    expect(h.deps.save).toHaveBeenCalledTimes(1)
    const [name, text] = vi.mocked(h.deps.save).mock.calls[0]!
    expect(name).toBe('halvo-strategies.json')
    expect(text).toBe(`{
  "kind": "ozmira-halvo-strategies",
  "version": 1,
  "strategies": [
    {
      "contract_name": "SPR1",
      "contract_date": "202503",
      "price_formula": "p1",
      "tick_size": 0.5,
      "min_active_vol": 1,
      "max_vol": "10",
      "leg_contracts": [
        {
          "leg_id": 1,
          "exchange_name": "DCE",
          "contract_name": "m",
          "contract_date": "202503",
          "side": 0,
          "lots_multiplier": 1,
          "support_multiplier": 1,
          "mode": 0,
          "safe_depth": -1,
          "active_region": "0",
          "min_move": 1,
          "tolerance": 2,
          "time_al": -1,
          "stop_al": -1,
          "hedge_flag": 0
        }
      ]
    }
  ]
}`)
    expect(h.notices).toEqual([['success', 'Exported strategies (1)']])
  })

  it.each<[string, StrategyContract[], string | null, string | null]>([
    ['a contract that breaks a rule', [contract(' ')], null, 'spreader.transfer.exportFailed'],
    ['a cancelled save', [contract('A')], null, null],
  ])('%s: nothing is announced as exported', async (_name, contracts, path, warning) => {
    const h = harness()
    vi.mocked(h.deps.save).mockResolvedValue(path)
    await h.transfer.exportContracts(contracts)
    expect(h.notices).toEqual(warning === null ? [] : [['warning', en(warning)]])
  })

  it('a text over the size limit is not saved', async () => {
    const h = harness()
    const big = contract('BIG')
    big.max_vol = 'x'.repeat(STRATEGY_FILE_MAX_BYTES)
    await h.transfer.exportContracts([big])
    expect(h.deps.save).not.toHaveBeenCalled()
    expect(h.notices).toEqual([['warning', en('spreader.transfer.tooLarge')]])
  })
})

describe('reading an import file', () => {
  const good = contract('SPR1')
  const badField = (path: string, value: unknown) => {
    const record = JSON.parse(JSON.stringify(good)) as Record<string, unknown>
    const [top, at, key] = path.split('.')
    if (at === undefined) record[top!] = value
    else (record.leg_contracts as Array<Record<string, unknown>>)[Number(at)]![key!] = value
    return fileOf([record])
  }
  const invalid = en('spreader.transfer.invalidFile')

  it.each<[string, { size: number; text(): Promise<string> }, string]>([
    ['text that is no JSON', { size: 3, text: async () => '{x]' }, invalid],
    ['a list at the top', { size: 2, text: async () => '[]' }, invalid],
    ['another product kind', fileOf([good], { kind: 'other-strategies' }), invalid],
    ['version 2', fileOf([good], { version: 2 }), invalid],
    ['version "1"', fileOf([good], { version: '1' }), invalid],
    ['no strategies', fileOf([]), invalid],
    ['a record that is no object', fileOf(['SPR1']), invalid],
    ['a blank name', badField('contract_name', '  '), invalid],
    ['a date that is a number', badField('contract_date', 202503), invalid],
    ['a blank formula', badField('price_formula', ''), invalid],
    ['a tick that is text', badField('tick_size', '0.5'), invalid],
    ['a min active vol of 0', badField('min_active_vol', 0), invalid],
    ['a min active vol past 32 bits', badField('min_active_vol', 2147483648), invalid],
    ['a fractional min active vol', badField('min_active_vol', 1.5), invalid],
    ['a blank max vol', badField('max_vol', ' '), invalid],
    ['no legs', badField('leg_contracts', []), invalid],
    ['a leg side that is fractional', badField('leg_contracts.0.side', 0.5), invalid],
    ['a leg id below 32 bits', badField('leg_contracts.0.leg_id', -2147483649), invalid],
    ['a blank leg exchange', badField('leg_contracts.0.exchange_name', ''), invalid],
    [
      'a leg lots multiplier that is text',
      badField('leg_contracts.0.lots_multiplier', '1'),
      invalid,
    ],
    ['a leg active region that is a number', badField('leg_contracts.0.active_region', 0), invalid],
    ['a leg min move of 0', badField('leg_contracts.0.min_move', 0), invalid],
    ['a leg min move of -2', badField('leg_contracts.0.min_move', -2), invalid],
    ['a leg hedge flag missing', badField('leg_contracts.0.hedge_flag', undefined), invalid],
    [
      'a file one byte over 2 MiB',
      { size: STRATEGY_FILE_MAX_BYTES + 1, text: async () => 'never read' },
      en('spreader.transfer.tooLarge'),
    ],
  ])('%s is refused and nothing is created', async (_name, file, warning) => {
    const h = harness()
    const text = vi.spyOn(file, 'text')
    await h.transfer.readFile(file)
    expect(h.notices).toEqual([['warning', warning]])
    expect(h.transfer.previewOpen.value).toBe(false)
    expect(h.deps.createStrategy).not.toHaveBeenCalled()
    if (file.size > STRATEGY_FILE_MAX_BYTES) expect(text).not.toHaveBeenCalled()
  })

  it('a file of exactly 2 MiB is read', async () => {
    const h = harness()
    const padded = fileOf([good])
    const body = await padded.text()
    const text = body + ' '.repeat(STRATEGY_FILE_MAX_BYTES - padded.size)
    await h.transfer.readFile({ size: STRATEGY_FILE_MAX_BYTES, text: async () => text })
    expect(h.notices).toEqual([])
    expect(h.statuses(h.transfer)).toEqual(['ready'])
  })

  it('marks what the destination holds and what the file repeats, and drops unknown members', async () => {
    const h = harness()
    h.setDestination([contract('HELD')])
    await h.transfer.readFile(
      fileOf([
        { ...good, extra: '<b>x</b>' },
        contract(' spr1 '),
        contract('held'),
        contract('NEW'),
      ]),
    )
    expect(h.statuses(h.transfer)).toEqual(['ready', 'duplicate', 'duplicate', 'ready'])
    expect(h.transfer.previewRows.value.map((row) => row.repeated)).toEqual([
      false,
      true,
      false,
      false,
    ])
    expect(h.transfer.previewRows.value[0]!.contract).not.toHaveProperty('extra')
  })
})

describe('confirming an import', () => {
  it('creates the ready rows one by one, prepared for storage, and reloads the products', async () => {
    const h = harness()
    const spaced = contract('A', '202503', [leg({ active_region: '  ', min_move: -1 })])
    spaced.price_formula = ' p1 − p2 '
    await h.transfer.readFile(fileOf([spaced, contract('a '), contract('B')]))
    await h.transfer.confirmImport()
    expect(h.created.map((c) => c.contract_name)).toEqual(['A', 'B'])
    expect(h.created[0]!.price_formula).toBe('p1 - p2')
    expect(h.created[0]!.leg_contracts[0]).toMatchObject({ active_region: '-1', min_move: 1 })
    expect(h.statuses(h.transfer)).toEqual(['imported', 'duplicate', 'imported'])
    expect(vi.mocked(h.deps.createStrategy).mock.calls[0]![1]).toEqual({ suppressErrorToast: true })
    expect(h.deps.applyCommitted).toHaveBeenCalledTimes(2)
    expect(h.deps.reloadProducts).toHaveBeenCalledTimes(1)
  })

  it('a contract another window created before the confirmation is skipped', async () => {
    const h = harness()
    await h.transfer.readFile(fileOf([contract('A'), contract('B')]))
    h.setDestination([contract('B')])
    await h.transfer.confirmImport()
    expect(h.created.map((c) => c.contract_name)).toEqual(['A'])
    expect(h.statuses(h.transfer)).toEqual(['imported', 'duplicate'])
  })

  it('a duplicate that became importable stops the run so the user sees it first', async () => {
    const h = harness()
    h.setDestination([contract('A')])
    await h.transfer.readFile(fileOf([contract('A'), contract('B')]))
    h.setDestination([])
    await h.transfer.confirmImport()
    expect(h.created).toEqual([])
    expect(h.statuses(h.transfer)).toEqual(['ready', 'ready'])
    await h.transfer.confirmImport()
    expect(h.created.map((c) => c.contract_name)).toEqual(['A', 'B'])
  })

  it('a create refused as existing that the list now holds counts as a duplicate', async () => {
    const h = harness()
    await h.transfer.readFile(fileOf([contract('A'), contract('B')]))
    h.failCreate((c) => {
      if (c.contract_name !== 'A') return null
      h.setDestination([contract('A')])
      return { errorCode: 'ST0002', errorMsg: 'exists', errorAction: null }
    })
    await h.transfer.confirmImport()
    expect(h.statuses(h.transfer)).toEqual(['duplicate', 'imported'])
    expect(h.transfer.previewMessage.value).toBe('')
  })

  it.each<[string, unknown, string, boolean, string]>([
    [
      'a refusal',
      { errorCode: 'ST0006', errorMsg: 'changed', errorAction: null, errorKey: 'ST0006' },
      'failed',
      false,
      'errors.codes.ST0006.message',
    ],
    [
      'an unknown outcome',
      { errorCode: 'ST0007', errorMsg: 'unknown', errorAction: null, errorKey: 'ST0007' },
      'unknown',
      true,
      'errors.codes.ST0007.message',
    ],
    ['a lost reply', new Error('gone'), 'unknown', true, 'errors.codes.ST0007.message'],
  ])('%s stops the rest', async (_name, failure, status, invalidated, message) => {
    const h = harness()
    await h.transfer.readFile(fileOf([contract('A'), contract('B'), contract('C')]))
    h.failCreate((c) => (c.contract_name === 'B' ? failure : null))
    await h.transfer.confirmImport()
    expect(h.statuses(h.transfer)).toEqual(['imported', status, 'notImported'])
    expect(h.deps.invalidateCache).toHaveBeenCalledTimes(invalidated ? 1 : 0)
    expect(h.transfer.previewMessage.value).toBe(en(message))
    expect(h.deps.reloadProducts).toHaveBeenCalledTimes(1)
  })

  it('a destination list that cannot be read creates nothing', async () => {
    const h = harness()
    await h.transfer.readFile(fileOf([contract('A')]))
    vi.mocked(h.deps.loadSnapshot).mockRejectedValueOnce(new Error('down'))
    await h.transfer.confirmImport()
    expect(h.created).toEqual([])
    expect(h.transfer.previewMessage.value).toBe(en('spreader.transfer.refreshFailed'))
  })

  it('a cancel (a new sign-in, a closed panel) makes the rest of the run do nothing', async () => {
    const h = harness()
    await h.transfer.readFile(fileOf([contract('A'), contract('B')]))
    let release!: () => void
    vi.mocked(h.deps.createStrategy).mockImplementationOnce(async (c) => {
      await new Promise<void>((r) => (release = r))
      return { contracts: [c], st_group: 'G', revision: 2 }
    })
    const running = h.transfer.confirmImport()
    await vi.waitFor(() => expect(h.deps.createStrategy).toHaveBeenCalledTimes(1))
    h.transfer.cancel()
    release()
    await running
    expect(h.deps.createStrategy).toHaveBeenCalledTimes(1)
    expect(h.deps.applyCommitted).not.toHaveBeenCalled()
    expect(h.transfer.previewOpen.value).toBe(false)
  })
})

describe('file keys', () => {
  it.each<[string, [string, string], [string, string], boolean]>([
    ['case and surrounding spaces', ['spr', ' 202503 '], ['SPR', '202503'], true],
    ['another date', ['SPR', '202504'], ['SPR', '202503'], false],
    ['a backslash never joins name and date', ['A\\B', 'C'], ['A', 'B\\C'], false],
  ])('%s', (_name, [name, date], [otherName, otherDate], same) => {
    const key = strategyFileKey({ contract_name: name, contract_date: date })
    const other = strategyFileKey({ contract_name: otherName, contract_date: otherDate })
    expect(key === other).toBe(same)
  })
})
