// @vitest-environment jsdom
// The editor window's loading and submitting, driven through the real command calls and the real
// strategy contract cache of the page, with a stand-in bridge answering the back end's part.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiError, StrategyContract, StrategyContractList } from '@/shared/events.generated'
import {
  getCachedStrategyContracts,
  loadStrategyContractSnapshot,
  resetStrategyContractSourceForTests,
  resolveLatestStrategyContractSourceKey,
  subscribeStrategyContractSnapshots,
} from '@/application/services/strategy_services/strategy_contract_source'
import {
  createStrategy,
  updateStrategy,
} from '@/application/services/strategy_services/strategy-contract-editor-service'
import type { StrategyContractPayload } from '@/components/instruments/strategy-contract-payload'
import { strategyModeOptions } from '@/components/instruments/strategy-form/strategy-form-options'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { parseStrategyContractEditorSession } from './editor-session'
import {
  useStrategyContractEditor,
  type StrategyContractEditorDeps,
} from './use-strategy-contract-editor'

function contract(name: string, date = '202503'): StrategyContract {
  return {
    contract_name: name,
    contract_date: date,
    price_formula: 'p1-p2',
    tick_size: 0.5,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: [],
  }
}

function list(revision: number, ...contracts: StrategyContract[]): StrategyContractList {
  return { contracts, st_group: 'G1', revision }
}

function payload(name = 'SPR', date = '202503'): StrategyContractPayload {
  return {
    contract_name: name,
    contract_date: date,
    price_formula: 'p1-p2',
    tick_size: 0.5,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: [],
  }
}

function apiError(code: string, fields: Record<string, string> = {}): ApiError {
  return {
    errorCode: code,
    errorMsg: 'refused',
    errorAction: null,
    errorKey: code,
    errorFields: Object.entries(fields).map(([key, value]) => ({ key, value })),
  } as ApiError
}

let bridge: FakeShellBridge

beforeEach(() => {
  resetStrategyContractSourceForTests()
  bridge = installFakeShellBridge()
})
afterEach(() => {
  removeFakeShellBridge()
  resetStrategyContractSourceForTests()
})

function editorFor(query: string, overrides: Partial<StrategyContractEditorDeps> = {}) {
  const calls = { notified: [] as string[], closed: 0, productLoads: [] as unknown[] }
  const editor = useStrategyContractEditor({
    session: parseStrategyContractEditorSession(query),
    loadSupportsStrategyContracts: async () => true,
    loadProducts: async (options) => {
      calls.productLoads.push(options ?? {})
    },
    loadSnapshot: () => loadStrategyContractSnapshot(),
    subscribeSnapshots: subscribeStrategyContractSnapshots,
    modeClasses: () => strategyModeOptions(null),
    createStrategy,
    updateStrategy,
    notifySuccess: (message) => calls.notified.push(message),
    closeWindow: () => {
      calls.closed += 1
    },
    ...overrides,
  })
  return { editor, calls }
}

describe('the session from the address', () => {
  it.each([
    ['mode=create', { mode: 'create', outright: null }],
    [
      'mode=%20create%20&outright=%20CME%5CZC%5C202503%20',
      { mode: 'create', outright: 'CME\\ZC\\202503' },
    ],
    ['mode=create&outright=%20', { mode: 'create', outright: null }],
    [
      'mode=edit&contractName=%20SPR%20&contractDate=202503&monitorRuleId=r1',
      {
        mode: 'edit',
        contractName: 'SPR',
        contractDate: '202503',
        monitoring: false,
        monitorRuleId: null,
        monitorStGroup: null,
      },
    ],
    [
      'mode=edit&contractName=SPR&contractDate=202503&monitoring=true&monitorRuleId=%20r1&monitorStGroup=G1',
      {
        mode: 'edit',
        contractName: 'SPR',
        contractDate: '202503',
        monitoring: true,
        monitorRuleId: ' r1',
        monitorStGroup: 'G1',
      },
    ],
    ['mode=edit&contractName=SPR&contractDate=202503&monitoring=TRUE', { monitoring: false }],
    ['mode=edit&contractName=%20&contractDate=202503', null],
    ['mode=edit&contractName=SPR', null],
    ['mode=delete', null],
    ['', null],
  ])('%s', (query, expected) => {
    const session = parseStrategyContractEditorSession(query)
    if (expected === null) expect(session).toBeNull()
    else expect(session).toMatchObject(expected)
  })
})

describe('loading', () => {
  const edit = 'mode=edit&contractName=SPR&contractDate=202503'
  const cases: {
    name: string
    query: string
    supported?: boolean
    productsFail?: boolean
    answer?: StrategyContractList | 'refused'
    state: string
    revision?: number | null
  }[] = [
    { name: 'no valid session', query: 'mode=edit', state: 'invalid-session' },
    {
      name: 'no VKM adapter',
      query: 'mode=create',
      supported: false,
      state: 'unsupported-adapter',
    },
    {
      name: 'the products fail',
      query: 'mode=create',
      productsFail: true,
      state: 'bootstrap-failed',
    },
    { name: 'a new contract', query: 'mode=create', state: 'ready', revision: null },
    {
      name: 'a stored contract',
      query: edit,
      answer: list(7, contract('SPR')),
      state: 'ready',
      revision: 7,
    },
    {
      name: 'found by its key, in any ASCII case',
      query: 'mode=edit&contractName=spr&contractDate=202503',
      answer: list(7, contract('SPR')),
      state: 'ready',
    },
    {
      name: 'a contract no longer there',
      query: edit,
      answer: list(7, contract('OTHER')),
      state: 'missing-contract',
    },
    {
      name: 'a monitoring window of another group',
      query: `${edit}&monitoring=true&monitorStGroup=G2`,
      answer: list(7, contract('SPR')),
      state: 'missing-contract',
    },
    { name: 'the list refused', query: edit, answer: 'refused', state: 'bootstrap-failed' },
    {
      name: 'the largest revision the page holds exactly',
      query: edit,
      answer: list(2 ** 53 - 1, contract('SPR')),
      state: 'ready',
      revision: 2 ** 53 - 1,
    },
    {
      name: 'a revision of 2^53, which the page could not send back exactly',
      query: edit,
      answer: list(2 ** 53, contract('SPR')),
      state: 'bootstrap-failed',
      revision: null,
    },
  ]
  it.each(cases)(
    '$name',
    async ({ query, supported = true, productsFail, answer, state, revision }) => {
      if (answer === 'refused')
        bridge.answer('strategy_contract_list', () => {
          throw apiError('ST0001')
        })
      else if (answer !== undefined) bridge.answer('strategy_contract_list', () => answer)
      const { editor } = editorFor(query, {
        loadSupportsStrategyContracts: async () => supported,
        loadProducts: async () => {
          if (productsFail) throw new Error('no catalogue')
        },
      })
      await editor.load()
      expect(editor.state.value).toBe(state)
      if (revision !== undefined) expect(editor.capturedRevision.value).toBe(revision)
    },
  )
})

describe('following the cache for the monitoring button', () => {
  it('moves the followed key with a rename of its group, and drops it with another group', async () => {
    bridge.answer('strategy_contract_list', () => list(3, contract('SPR')))
    const { editor } = editorFor('mode=edit&contractName=SPR&contractDate=202503')
    await editor.load()
    expect(editor.monitoringEnabled.value).toBe(true)
    expect(editor.monitoringKey.value).toBe('STRATEGY\\SPR\\202503')
    bridge.emit('frontend:strategy-contracts', {
      kind: 'strategy-contracts-committed',
      snapshot: list(4, contract('SPR2')),
      rename: { old_key: 'STRATEGY\\SPR\\202503', new_key: 'STRATEGY\\SPR2\\202503' },
    })
    expect(editor.monitoringKey.value).toBe('STRATEGY\\SPR2\\202503')
    expect(editor.monitoredContract.value?.contract_name).toBe('SPR2')
    bridge.emit('frontend:strategy-contracts', {
      kind: 'strategy-contracts-committed',
      snapshot: { ...list(5, contract('SPR2')), st_group: 'G2' },
      rename: null,
    })
    expect(editor.monitoringEnabled.value).toBe(false)
    editor.dispose()
  })
})

describe('submitting', () => {
  async function readyEdit(stored: StrategyContract, query: string, revision = 4) {
    bridge.answer('strategy_contract_list', () => list(revision, stored))
    const opened = editorFor(query)
    await opened.editor.load()
    expect(opened.editor.state.value).toBe('ready')
    return opened
  }

  it('creates, commits the list to the cache, tells the user and closes', async () => {
    const { editor, calls } = editorFor('mode=create')
    await editor.load()
    bridge.answer('strategy_contract_create', () => list(1, contract('SPR')))
    await editor.submit(payload())
    const sent = bridge.sent('strategy_contract_create')
    expect(sent).toHaveLength(1)
    expect((sent[0]!.args as { contract: StrategyContract }).contract.contract_name).toBe('SPR')
    expect(getCachedStrategyContracts().map((c) => c.contract_name)).toEqual(['SPR'])
    expect(calls.notified).toEqual(['Strategy created'])
    expect(calls.closed).toBe(1)
    expect(calls.productLoads).toContainEqual({ force: true })
  })

  it('sends a stored name with trailing blanks unchanged as the original, and follows the rename', async () => {
    const { editor, calls } = await readyEdit(
      contract('Spread A '),
      'mode=edit&contractName=Spread%20A%20&contractDate=202503',
    )
    bridge.answer('strategy_contract_update', () => list(5, contract('Spread B')))
    await editor.submit(payload('Spread B'))
    expect(bridge.sent('strategy_contract_update')[0]!.args).toMatchObject({
      originalContractName: 'Spread A ',
      originalContractDate: '202503',
      expectedRevision: 4,
      modifiedStrategyContract: { contract_name: 'Spread B' },
    })
    expect(resolveLatestStrategyContractSourceKey('STRATEGY\\Spread A \\202503')).toBe(
      'STRATEGY\\Spread B\\202503',
    )
    expect(calls.notified).toEqual(['Strategy updated'])
  })

  it('sends one command for a double submit', async () => {
    const { editor } = await readyEdit(
      contract('SPR'),
      'mode=edit&contractName=SPR&contractDate=202503',
    )
    const first = editor.submit(payload())
    const second = editor.submit(payload())
    await settle()
    expect(bridge.pending('strategy_contract_update')).toHaveLength(1)
    expect(editor.submitting.value).toBe(true)
    bridge.pending('strategy_contract_update')[0]!.resolve(list(5, contract('SPR')))
    await Promise.all([first, second])
    expect(bridge.sent('strategy_contract_update')).toHaveLength(1)
    expect(editor.submitting.value).toBe(false)
  })

  const refusals: {
    name: string
    error: unknown
    revision: number
    formula: boolean
    message?: string
  }[] = [
    {
      name: 'a formula refusal with retry_revision 12 retries against 12',
      error: apiError('ST0003', { validation_field: 'price_formula', retry_revision: '12' }),
      revision: 12,
      formula: true,
    },
    {
      name: 'a formula refusal with a revision the page cannot hold keeps the old one',
      error: apiError('ST0003', {
        validation_field: 'price_formula',
        retry_revision: '9007199254740992',
      }),
      revision: 4,
      formula: true,
    },
    {
      name: 'ST0006 never moves the revision',
      error: apiError('ST0006', { retry_revision: '12' }),
      revision: 4,
      formula: false,
      message: 'Strategy Contracts changed in another window. Refresh and try again.',
    },
    {
      name: 'ST0007 never moves the revision',
      error: apiError('ST0007', { retry_revision: '12' }),
      revision: 4,
      formula: false,
      message: 'The Strategy Contract change may have completed. Refresh the list before retrying.',
    },
    {
      name: 'a failure that is no error record may have completed',
      error: new Error('bridge gone'),
      revision: 4,
      formula: false,
      message: 'The Strategy Contract change may have completed. Refresh the list before retrying.',
    },
  ]
  it.each(refusals)('$name', async ({ error, revision, formula, message }) => {
    const { editor, calls } = await readyEdit(
      contract('SPR'),
      'mode=edit&contractName=SPR&contractDate=202503',
    )
    bridge.answer('strategy_contract_update', () => {
      throw error
    })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await editor.submit(payload())
    expect(editor.fieldErrors.value.price_formula !== undefined).toBe(formula)
    if (message !== undefined) expect(editor.submissionError.value).toBe(message)
    expect(calls.closed).toBe(0)
    await editor.submit(payload())
    const sent = bridge.sent('strategy_contract_update')
    expect(sent).toHaveLength(2)
    expect(sent[1]!.args).toMatchObject({ expectedRevision: revision })
  })

  it('a create answered after the window closed shows nothing and closes nothing', async () => {
    const { editor, calls } = editorFor('mode=create')
    await editor.load()
    const pending = editor.submit(payload())
    await settle()
    editor.dispose()
    bridge.pending('strategy_contract_create')[0]!.resolve(list(1, contract('SPR')))
    await pending
    expect(calls.notified).toEqual([])
    expect(calls.closed).toBe(0)
    expect(editor.submissionError.value).toBe('')
  })
})
