import { beforeEach, describe, expect, it } from 'vitest'

import type {
  ApiError,
  Order,
  OutrightOrderRequest,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import outrightAddEntry from './fixtures/outright-add-entry.json'
// Loaded once while the file is collected, so that what it imports is in memory before any test.
import './order-audit-events'

type AuditModule = typeof import('./order-audit-events')

// A fresh module is a fresh page: its counter starts again. Only the module itself is loaded
// again (its address differs by the query), not what it imports: the component library and the
// translations it pulls in take seconds to load on a busy machine, which a test's hook would
// otherwise pay for every test.
let pages = 0
async function freshPage(): Promise<AuditModule> {
  pages += 1
  return (await import(/* @vite-ignore */ `./order-audit-events?page=${pages}`)) as AuditModule
}

const T = 1_700_000_000_000

const outrightAdd: OutrightOrderRequest = {
  connection_id: 'vkm-1',
  routing_account: 'ACC1',
  action: {
    action_type: 'add',
    payload: {
      trader_account: 'ACC1',
      exchange_name: 'CME',
      contract_name: 'ES',
      contract_date: '202512',
      order_type: 'limit',
      order_side: 'buy',
      lots: 3,
      price1: 4321.25,
      client_order_id: 'C1',
    } as never,
  },
}
const outrightCancel: OutrightOrderRequest = {
  action: { action_type: 'cancel', payload: { client_order_id: 'C2', order_type: 'stop' } },
}
const outrightAmend: OutrightOrderRequest = {
  connection_id: 'vkm-1',
  action: {
    action_type: 'amend',
    payload: { client_order_id: 'C3', trader_account: 'ACC2', lots: 4, price1: 99.5 },
  },
}
const strategyAdd: StrategyOrderRequest = {
  connection_id: 'vkm-1',
  action: {
    action_type: 'add',
    payload: {
      contract_name: 'SPREAD',
      contract_date: '202703',
      order_type: 'twap',
      order_side: 'sell',
      lots: 2,
      price1: null,
      client_order_id: 'S-C1',
      trader_accounts: ['A1', 'A2'],
    } as never,
  },
}
const strategyControl = (verb: string): StrategyOrderRequest => ({
  action: { action_type: 'control', payload: { action: verb as never, order_id: 'S-1' } },
})

const gridOrder = {
  connection_id: 'vkm-2',
  contract_id: 'CME\\NQ\\202512',
  api_id: ' vkm ',
  trader_account: 'ACC9',
  order_id: 'O9',
  client_order_id: 'C9',
  original_order_id: 'OO9',
  related_order_id: null,
  side: 'sell',
  order_type: 'limit',
  qty: 5,
  lots: 1,
  price1: '18000.5',
  price: 17999,
} as unknown as Order

const orderEntryContext = {
  entryPoint: 'order_entry',
  requestChannel: 'frontend_command',
  actorUsername: 'trader',
  router: 'vkm-1',
  windowLabel: 'main',
  panelId: 'p1',
  dockviewKey: 'dk1',
}

describe('request entries', () => {
  let page: AuditModule
  beforeEach(async () => {
    page = await freshPage()
  })

  it('builds the first entry of an outright add, the one the program test sends', () => {
    const entry = page.buildOutrightOrderRequestAuditEvent(
      outrightAdd,
      page.orderEntryAuditContext({
        actorUsername: 'trader',
        connection: 'vkm-1',
        panel: { windowLabel: 'main', panelId: 'p1', dockviewKey: 'dk1' },
      }),
      T,
    )
    expect(entry).toEqual(outrightAddEntry)
    expect(entry.auditId).toBe(`outright:add:C1:${T}:1`)
  })

  it.each([
    [
      'outright cancel from the orders grid',
      () =>
        page.buildOutrightOrderRequestAuditEvent(
          outrightCancel,
          page.ordersGridAuditContext({ actorUsername: 'trader', order: gridOrder }),
          T,
        ),
      {
        auditId: `outright:cancel:C2:${T}:1`,
        action: 'cancel',
        connectionId: 'vkm-2',
        entryPoint: 'orders_grid',
        account: 'ACC9',
        orderId: 'O9',
        clientOrderId: 'C2',
        originalOrderId: 'OO9',
        symbol: 'CME\\NQ\\202512',
        side: 'sell',
        orderType: 'stop',
        qty: 5,
        price: 18000.5,
        router: 'vkm',
        windowLabel: null,
        correlationId: 'C2',
      },
    ],
    [
      'outright amend without a context',
      () => page.buildOutrightOrderRequestAuditEvent(outrightAmend, {}, T),
      {
        auditId: `outright:amend:C3:${T}:1`,
        action: 'amend',
        connectionId: 'vkm-1',
        entryPoint: 'unknown',
        requestChannel: 'frontend_command',
        account: 'ACC2',
        orderId: null,
        clientOrderId: 'C3',
        symbol: null,
        side: null,
        qty: 4,
        price: 99.5,
        correlationId: 'C3',
      },
    ],
    [
      'strategy add: accounts joined, its id names "add"',
      () => page.buildStrategyOrderRequestAuditEvent(strategyAdd, orderEntryContext, T),
      {
        auditId: `strategy:add:S-C1:${T}:1`,
        action: 'submit',
        account: 'A1,A2',
        clientOrderId: 'S-C1',
        orderId: null,
        symbol: 'STRATEGY\\SPREAD\\202703',
        side: 'sell',
        orderType: 'twap',
        qty: 2,
        price: null,
        router: 'vkm-1',
        entryPoint: 'order_entry',
        correlationId: 'S-C1',
      },
    ],
    [
      'strategy control with a blank verb',
      () => page.buildStrategyOrderRequestAuditEvent(strategyControl('  '), { account: 'CTX' }, T),
      {
        auditId: `strategy:control:S-1:${T}:1`,
        action: 'control',
        orderId: 'S-1',
        account: 'CTX',
        clientOrderId: null,
        correlationId: 'S-1',
      },
    ],
    [
      'strategy pause, its verb trimmed',
      () => page.buildStrategyOrderRequestAuditEvent(strategyControl(' pause '), {}, T),
      { auditId: `strategy:control:S-1:${T}:1`, action: 'pause' },
    ],
  ])('%s', (_name, build, members) => {
    const entry = build()
    expect(entry).toMatchObject({
      timestampMs: T,
      status: 'pending',
      source: 'frontend',
      eventCategory: 'order',
      errorCode: null,
      errorKey: null,
      message: null,
      ...members,
    })
    // Neither a receipt nor an error is sent with a request's first entry.
    expect(entry).not.toHaveProperty('operation')
    expect(entry).not.toHaveProperty('error')
  })

  it('names a request without a correlation', () => {
    const entry = page.buildOutrightOrderRequestAuditEvent(
      { action: { action_type: 'cancel', payload: { client_order_id: '' } } },
      {},
      T,
    )
    expect(entry.auditId).toBe(`outright:cancel:no-correlation:${T}:1`)
    expect(entry.correlationId).toBeNull()
  })
})

describe('import rejections', () => {
  it.each([
    [
      'a row without a contract',
      { rowNumber: 7, contract: '  ', reason: 'unavailableInstrument' as const },
      {
        auditId: `import:rejected:import-rejected:row-7:${T}:1`,
        symbol: null,
        correlationId: 'import-rejected:row-7',
        errorKey: 'OI0001.unavailableInstrument',
      },
    ],
    [
      'a row with its contract',
      { rowNumber: 2, contract: ' CME\\ES\\202512 ', reason: 'invalidRows' as const },
      {
        auditId: `import:rejected:import-rejected:CME\\ES\\202512:${T}:1`,
        symbol: 'CME\\ES\\202512',
        correlationId: 'import-rejected:CME\\ES\\202512',
        errorKey: 'OI0001.invalidRows',
      },
    ],
  ])('%s', async (_name, row, members) => {
    const page = await freshPage()
    const entry = page.buildOrderImportRejectionAuditEvent(
      page.ordersImportRejectionContext({
        ...row,
        actorUsername: 'trader',
        mode: 'prod-runtime',
        account: 'ACC1',
        side: 'buy',
        qty: 1,
        panel: { windowLabel: 'main', panelId: 'imp', dockviewKey: 'dk-imp' },
      }),
      T,
    )
    expect(entry).toMatchObject({
      action: 'submit',
      status: 'rejected',
      source: 'frontend',
      eventCategory: 'order',
      entryPoint: 'orders_import',
      requestChannel: 'frontend_import_validation',
      actorUsername: 'trader',
      mode: 'prod-runtime',
      account: 'ACC1',
      side: 'buy',
      qty: 1,
      windowLabel: 'main',
      orderId: null,
      originalOrderId: null,
      relatedOrderId: null,
      message: null,
      errorCode: 'OI0001',
      ...members,
    })
  })

  it('keeps the entry of a row whose contract and account are 100,000 characters, cut', async () => {
    const page = await freshPage()
    // The 256th unit is the first half of an emoji: the cut never splits it.
    const contract = `${'A'.repeat(255)}\u{1F600}${'B'.repeat(100_000)}`
    const entry = page.buildOrderImportRejectionAuditEvent(
      page.ordersImportRejectionContext({
        rowNumber: 3,
        contract,
        account: 'C'.repeat(100_000),
        reason: 'invalidRows',
      }),
      T,
    )
    expect(entry).toMatchObject({
      symbol: `${'A'.repeat(255)}…`,
      account: `${'C'.repeat(256)}…`,
      correlationId: `import-rejected:${'A'.repeat(255)}…`,
    })
    // Well within the one line of 64 KiB the trail keeps an entry in.
    expect(new TextEncoder().encode(JSON.stringify(entry)).length).toBeLessThan(4_096)
  })

  it('knows the seven reasons', async () => {
    const page = await freshPage()
    expect(page.ORDER_IMPORT_REJECTION_REASONS).toEqual([
      'invalidRows',
      'noRemainingQuantity',
      'unavailableInstrument',
      'unavailableAccount',
      'unavailableStrategy',
      'strategyImportVkmOnly',
      'missingParentConfig',
    ])
  })
})

describe('outcome entries', () => {
  const unknownOutcome: ApiError = {
    errorCode: 'OR0001',
    errorMsg: 'Failed to process order event: timeout',
    errorAction: 'RETRY',
    errorKey: 'OR0001.outcomeUnknown',
    errorFields: [{ key: 'operation_outcome', value: 'unknown' }],
  }
  const refused: ApiError = {
    errorCode: 'IN0001',
    errorMsg: "No connected adapter instance is available for 'orders'",
    errorAction: null,
    errorKey: 'IN0001.runtimeAdapterUnavailable',
  }

  it.each([
    ['sent', 'sent' as const, { status: 'sent', error: null, errorCode: null, message: null }],
    [
      'failed with the error',
      { failure: refused },
      {
        status: 'failed',
        error: refused,
        errorCode: 'IN0001',
        errorKey: 'IN0001.runtimeAdapterUnavailable',
        message: null,
      },
    ],
    [
      'unresolved when the outcome is unknown',
      { failure: unknownOutcome },
      {
        status: 'unresolved',
        error: unknownOutcome,
        errorCode: 'OR0001',
        errorKey: 'OR0001.outcomeUnknown',
        message: null,
      },
    ],
    [
      'failed with a plain error',
      { failure: new Error('bridge gone') },
      { status: 'failed', error: null, errorCode: null, message: 'bridge gone' },
    ],
    [
      'failed with a text',
      { failure: 'no shell' },
      { status: 'failed', error: null, message: 'no shell' },
    ],
  ])('%s', async (_name, outcome, members) => {
    const page = await freshPage()
    const first = page.buildOutrightOrderRequestAuditEvent(outrightAdd, orderEntryContext, T)
    const entry = page.withAuditStatus(first, outcome, T + 5)
    expect(entry).toEqual({
      ...first,
      auditId: `${first.auditId}:${members.status}`,
      timestampMs: T + 5,
      errorKey: null,
      ...members,
    })
  })
})

describe('the page counter', () => {
  it('starts at 1 and is shared by the three builders', async () => {
    const page = await freshPage()
    const ids = [
      page.buildOutrightOrderRequestAuditEvent(outrightCancel, {}, T).auditId,
      page.buildStrategyOrderRequestAuditEvent(strategyControl('cancel'), {}, T).auditId,
      page.buildOrderImportRejectionAuditEvent({ rowNumber: 1, reason: 'invalidRows' }, T).auditId,
    ]
    expect(ids.map((id) => id.split(':').at(-1))).toEqual(['1', '2', '3'])
  })

  it('wraps before the largest exact integer', async () => {
    const page = await freshPage()
    const counter = new page.OrderAuditCounter(2 ** 53 - 3)
    expect(counter.next()).toBe(2 ** 53 - 2)
    expect(counter.next()).toBe(0)
    expect(counter.next()).toBe(1)
  })
})

describe('order row members', () => {
  it.each([
    ['the row as it is', {}, { router: 'vkm', price: 18000.5, qty: 5, symbol: 'CME\\NQ\\202512' }],
    ['a routing name of the adapter', { api_id: '_internal' }, { router: null }],
    ['a blank router', { api_id: '   ' }, { router: null }],
    ['a first price that is no number', { price1: 'n/a' }, { price: 17999 }],
    ['no first price', { price1: null }, { price: 17999 }],
    ['no quantity', { qty: undefined }, { qty: 1 }],
    ['an empty contract', { contract_id: '' }, { symbol: null }],
  ])('%s', async (_name, changed, members) => {
    const page = await freshPage()
    expect(page.orderRowAuditMembers({ ...gridOrder, ...changed } as Order)).toMatchObject({
      connectionId: 'vkm-2',
      account: 'ACC9',
      orderId: 'O9',
      clientOrderId: 'C9',
      originalOrderId: 'OO9',
      relatedOrderId: null,
      side: 'sell',
      orderType: 'limit',
      ...members,
    })
  })

  it('gives the order entry panel no router when it has no connection', async () => {
    const page = await freshPage()
    expect(page.orderEntryAuditContext({ connection: '' }).router).toBeNull()
    expect(page.marketDepthAuditContext({ order: gridOrder })).toMatchObject({
      entryPoint: 'market_depth',
      orderId: 'O9',
      windowLabel: null,
    })
  })
})
