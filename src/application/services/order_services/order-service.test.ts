import { describe, expect, it, vi } from 'vitest'

import type {
  ApiError,
  OrderAuditEventInput,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import {
  OrderService,
  type OrderConfirmationRequest,
  type OrderConfirmationSettings,
} from './order-service'
import { reconcileAction, reconcileOffered } from './reconcile-action'

const add: StrategyOrderRequest = {
  connection_id: 'c1',
  action: {
    action_type: 'add',
    payload: {
      contract_name: 'SPREAD',
      contract_date: '202703',
      order_type: 'twap',
      order_side: 'buy',
      lots: 3,
      price1: 1.5,
      client_order_id: 'alice|1',
      trader_accounts: ['A1', 'A2'],
    } as never,
  },
}
const control = (verb: string): StrategyOrderRequest => ({
  routing_account: 'A1',
  action: { action_type: 'control', payload: { action: verb as never, order_id: 'S-1' } },
})
const amend: StrategyOrderRequest = {
  action: { action_type: 'amend', payload: { order_id: 'S-1', lots: 2, price1: 9 } },
}

const unknownOutcome: ApiError = {
  errorCode: 'OR0001',
  errorMsg: 'unknown',
  errorAction: null,
  errorKey: 'OR0001.outcomeUnknown',
  errorFields: [{ key: 'operation_outcome', value: 'unknown' }],
}
const rejected: ApiError = {
  errorCode: 'IN0001',
  errorMsg: 'no route',
  errorAction: null,
  errorKey: 'IN0001.runtimeAdapterUnavailable',
}

function harness(options: {
  settings?: Partial<OrderConfirmationSettings>
  confirmAnswer?: boolean
  invokeResult?: () => Promise<unknown>
  now?: () => number
}) {
  const audited: OrderAuditEventInput[] = []
  const asked: OrderConfirmationRequest[] = []
  const invoke = vi.fn((cmd: string, args?: unknown) => {
    void cmd
    void args
    return (options.invokeResult ?? (() => Promise.resolve('success')))()
  })
  const service = new OrderService({
    invoke: invoke as never,
    audit: {
      append: (event) => {
        audited.push(event)
        return Promise.resolve(null)
      },
    },
    settings: () => ({
      confirm_order_add_actions: true,
      confirm_order_amend_actions: true,
      confirm_order_cancel_actions: true,
      ...options.settings,
    }),
    confirm: (request) => {
      asked.push(request)
      return Promise.resolve(options.confirmAnswer ?? true)
    },
    now: options.now ?? (() => 1000),
  })
  return { service, audited, asked, invoke }
}

describe('strategy order confirmation', () => {
  const all = {
    confirm_order_add_actions: true,
    confirm_order_amend_actions: true,
    confirm_order_cancel_actions: true,
  }
  const none = {
    confirm_order_add_actions: false,
    confirm_order_amend_actions: false,
    confirm_order_cancel_actions: false,
  }
  it.each([
    ['add, setting on', add, all, {}, 'Confirm New Order'],
    ['add, setting off', add, none, {}, null],
    ['add, setting off, forced', add, none, { confirmation: { force: true } }, 'Confirm New Order'],
    ['add, skipped', add, all, { skipConfirmation: true }, null],
    [
      'add, forced but skipped',
      add,
      none,
      { skipConfirmation: true, confirmation: { force: true } },
      null,
    ],
    ['amend, setting on', amend, all, {}, 'Confirm Amend Order'],
    ['amend, only others on', amend, { ...none, confirm_order_add_actions: true }, {}, null],
    ['cancel, setting on', control('cancel'), all, {}, 'Confirm Cancel Order'],
    ['cancel, setting off', control('cancel'), none, {}, null],
    ['pause, all on', control('pause'), all, {}, null],
    ['resume, forced', control('resume'), all, { confirmation: { force: true } }, null],
  ] as const)('%s', async (_name, request, settings, options, title) => {
    const h = harness({ settings })
    await h.service.sendStrategyOrderRequest(request, options)
    expect(h.asked.map((a) => a.title)).toEqual(title ? [title] : [])
    expect(h.invoke).toHaveBeenCalledWith('strategy_order_ops', { orderRequest: request })
  })

  it('names the count of a batch cancel', async () => {
    const h = harness({})
    await h.service.sendStrategyOrderRequest(control('cancel'), { confirmation: { count: 3 } })
    expect(h.asked[0]).toMatchObject({
      message: 'Cancel 3 selected orders?',
      confirmText: 'Confirm',
    })
  })

  it('sends and records nothing when declined', async () => {
    const h = harness({ confirmAnswer: false })
    await h.service.sendStrategyOrderRequest(add)
    expect(h.invoke).not.toHaveBeenCalled()
    expect(h.audited).toEqual([])
  })
})

describe('strategy order audit', () => {
  it.each([
    ['sent', () => Promise.resolve('success'), 'sent', null],
    ['failed', () => Promise.reject(rejected), 'failed', rejected],
    ['unresolved', () => Promise.reject(unknownOutcome), 'unresolved', unknownOutcome],
  ] as const)('records pending, then %s', async (_name, invokeResult, status, error) => {
    let clock = 1000
    const h = harness({ invokeResult, now: () => clock++ })
    const sent = h.service.sendStrategyOrderRequest(add, { skipConfirmation: true })
    if (error) await expect(sent).rejects.toBe(error)
    else await sent
    expect(h.audited).toHaveLength(2)
    const [pending, outcome] = h.audited
    // The id names the request's own action type; its last part is the page's counter.
    expect(pending!.auditId).toMatch(/^strategy:add:alice\|1:1000:\d+$/)
    expect(pending).toMatchObject({
      status: 'pending',
      action: 'submit',
      source: 'frontend',
      eventCategory: 'order',
      connectionId: 'c1',
      account: 'A1,A2',
      clientOrderId: 'alice|1',
      orderId: null,
      symbol: 'STRATEGY\\SPREAD\\202703',
      qty: 3,
      price: 1.5,
      entryPoint: 'unknown',
      requestChannel: 'frontend_command',
      correlationId: 'alice|1',
    })
    expect(outcome).toMatchObject({
      ...pending,
      auditId: `${pending!.auditId}:${status}`,
      status,
      timestampMs: 1001,
      error,
      errorCode: error?.errorCode ?? null,
      errorKey: error?.errorKey ?? null,
      message: null,
    })
  })

  it('keeps a plain failure as the message', async () => {
    const h = harness({ invokeResult: () => Promise.reject(new Error('bridge gone')) })
    await expect(
      h.service.sendStrategyOrderRequest(add, { skipConfirmation: true }),
    ).rejects.toThrow()
    expect(h.audited[1]).toMatchObject({ status: 'failed', message: 'bridge gone', error: null })
  })

  it('tells two sends in one millisecond apart', async () => {
    const h = harness({ now: () => 5 })
    await h.service.sendStrategyOrderRequest(control('cancel'), { skipConfirmation: true })
    await h.service.sendStrategyOrderRequest(control('cancel'), { skipConfirmation: true })
    const pendingIds = h.audited.filter((e) => e.status === 'pending').map((e) => e.auditId)
    expect(pendingIds).toHaveLength(2)
    const [first, second] = pendingIds.map((id) => id.split(':'))
    expect(first!.slice(0, 4)).toEqual(['strategy', 'control', 'S-1', '5'])
    expect(second!.slice(0, 4)).toEqual(['strategy', 'control', 'S-1', '5'])
    expect(Number(second![4])).toBe(Number(first![4]) + 1)
  })

  it.each([
    [control('  '), 'control'],
    [control(' pause '), 'pause'],
    [amend, 'amend'],
  ] as const)('audits the action of %j as %s', async (request, action) => {
    const h = harness({})
    await h.service.sendStrategyOrderRequest(request, {
      skipConfirmation: true,
      auditContext: { account: 'CTX', entryPoint: 'orders_table', connectionId: 'c9' },
    })
    expect(h.audited[0]).toMatchObject({
      action,
      orderId: 'S-1',
      account: 'CTX',
      entryPoint: 'orders_table',
      connectionId: 'c9',
    })
  })

  it('sends even when the trail cannot take the event', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const invoke = vi.fn(() => Promise.resolve('success'))
    const service = new OrderService({
      invoke: invoke as never,
      audit: { append: () => Promise.reject(new Error('trail closed')) },
      settings: () => ({
        confirm_order_add_actions: false,
        confirm_order_amend_actions: false,
        confirm_order_cancel_actions: false,
      }),
      confirm: () => Promise.resolve(true),
    })
    await service.sendStrategyOrderRequest(add)
    await Promise.resolve()
    expect(invoke).toHaveBeenCalledOnce()
    expect(error).toHaveBeenCalledWith(
      '[OrderService] failed to append order audit event',
      expect.any(Error),
    )
    error.mockRestore()
  })
})

describe('amendment reconcile', () => {
  const row = { connectionId: 'c1', account: 'A1', clientOrderId: 'O-1', phase: 'unknown' }

  it('is offered only while the outcome is unknown', () => {
    expect(reconcileOffered(row)).toBe(true)
    expect(reconcileOffered({ ...row, phase: 'submitting' })).toBe(false)
    expect(reconcileOffered({ ...row, clientOrderId: null })).toBe(false)
  })

  it('runs one call at a time and swallows its failure', async () => {
    let finish: (value: unknown) => void = () => {}
    const reconcile = vi.fn(
      () =>
        new Promise((_resolve, reject) => {
          finish = reject
        }),
    )
    const action = reconcileAction(reconcile)
    const first = action.run(row)
    await action.run(row)
    expect(reconcile).toHaveBeenCalledTimes(1)
    expect(reconcile).toHaveBeenCalledWith('c1', 'A1', 'O-1')
    finish(rejected)
    await expect(first).resolves.toBeUndefined()
    expect(action.running()).toBe(false)
    await action.run({ ...row, phase: 'done' })
    expect(reconcile).toHaveBeenCalledTimes(1)
  })

  it('invokes the command with its three names', async () => {
    const h = harness({})
    await h.service.reconcileAmendment('c1', 'A1', 'O-1')
    expect(h.invoke).toHaveBeenCalledWith('reconcile_order_amendment', {
      connectionId: 'c1',
      account: 'A1',
      clientOrderId: 'O-1',
    })
  })
})

describe('outright order sends', () => {
  const order: import('@/shared/events.generated').OutrightOrderRequest = {
    connection_id: 'c2',
    routing_account: 'A1',
    action: {
      action_type: 'add',
      payload: {
        trader_account: 'A1',
        exchange_name: 'CME',
        contract_name: 'ES',
        contract_date: '202503',
        order_type: 'limit',
        time_in_force: 'day',
        order_side: 'buy',
        lots: 1,
        price1: 10,
        open_close: 'auto',
        hedge_flag: 'speculate',
        client_order_id: 'alice|5',
        is_fixed_price: true,
      },
    },
  }
  const selection = { kind: 'halvo' as const, halvo_contract_id: 'CME\\ES\\2025H' }

  it.each([
    ['with the instrument', selection, { orderRequest: order, instrument: selection }],
    ['without one', undefined, { orderRequest: order }],
  ])('invokes the command %s, audited pending then sent', async (_what, instrument, args) => {
    const { service, audited, invoke } = harness({ invokeResult: () => Promise.resolve('op-1') })
    await expect(service.sendOutrightOrderRequest(order, instrument)).resolves.toBe('op-1')
    expect(invoke).toHaveBeenCalledWith('outright_order_ops', args)
    expect(audited.map((e) => [e.status, e.router ?? null, e.action])).toEqual([
      ['pending', null, 'submit'],
      ['sent', null, 'submit'],
    ])
  })

  it('asks whether the order still goes at the time the user confirmed', async () => {
    let clock = 1000
    const asked: number[] = []
    const h = harness({ now: () => clock })
    const late = h.service.sendOutrightOrderRequest(order, undefined, {
      sendable: (at) => {
        asked.push(at)
        return at < 2000
      },
    })
    clock = 2500 // the dialog stood open meanwhile
    await expect(late).resolves.toBeUndefined()
    expect(asked).toEqual([2500])
    expect(h.invoke).not.toHaveBeenCalled()
    expect(h.audited).toEqual([])

    await h.service.sendOutrightOrderRequest(order, undefined, { sendable: () => true })
    expect(h.invoke).toHaveBeenCalledTimes(1)
  })

  it('sends and records nothing when the user declines, and records a failure', async () => {
    const declined = harness({ confirmAnswer: false })
    await expect(
      declined.service.sendOutrightOrderRequest(order, undefined),
    ).resolves.toBeUndefined()
    expect(declined.invoke).not.toHaveBeenCalled()
    expect(declined.audited).toEqual([])

    const failing = harness({ invokeResult: () => Promise.reject(rejected) })
    await expect(failing.service.sendOutrightOrderRequest(order, undefined)).rejects.toBe(rejected)
    expect(failing.audited.map((e) => e.status)).toEqual(['pending', 'failed'])
  })
})

describe('a batch of imported orders', () => {
  const settingsOff = {
    confirm_order_add_actions: false,
    confirm_order_amend_actions: false,
    confirm_order_cancel_actions: false,
  }
  it.each([
    [
      'asks once, naming the count, where new orders are confirmed',
      {},
      4,
      ['Submit 4 new orders?'],
    ],
    ['asks as for one order when the batch holds one', {}, 1, ['Submit this new order?']],
    ['goes without asking where they are not', settingsOff, 4, []],
  ])('%s', async (_name, settings, count, messages) => {
    const h = harness({ settings })
    await expect(h.service.confirmNewOrders(count)).resolves.toBe(true)
    expect(h.asked.map((a) => a.message)).toEqual(messages)
  })

  it('sends quietly: the failure goes back to the caller, which shows it', async () => {
    const h = harness({ invokeResult: () => Promise.reject(rejected) })
    await expect(
      h.service.sendStrategyOrderRequest(add, { skipConfirmation: true, quiet: true }),
    ).rejects.toBe(rejected)
    expect(h.invoke).toHaveBeenCalledWith(
      'strategy_order_ops',
      { orderRequest: add },
      { silent: true },
    )
    expect(h.audited.map((e) => e.status)).toEqual(['pending', 'failed'])
  })

  it('records a rejected row with the service clock', () => {
    const h = harness({ now: () => 4242 })
    h.service.recordImportRejection({ rowNumber: 3, contract: ' ', reason: 'invalidRows' })
    expect(h.audited).toEqual([
      expect.objectContaining({
        timestampMs: 4242,
        status: 'rejected',
        entryPoint: 'orders_import',
        requestChannel: 'frontend_import_validation',
        errorKey: 'OI0001.invalidRows',
        correlationId: 'import-rejected:row-3',
      }),
    ])
  })
})
