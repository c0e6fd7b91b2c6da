// The order import: a CSV file of orders, one a row, read strictly, each row checked by the rules
// the order entry ticket applies to the same order on the same connection, and the rows that pass
// turned into the requests the order service sends as one batch. Nothing here talks to the back
// end; the import's own failures are error records of the same shape as the back end's (OI0001).

import {
  ORDER_KIND,
  type ApiError,
  type ApiErrorField,
  type CanonicalHedgeFlag,
  type CanonicalOpenClose,
  type CanonicalOrderSide,
  type Contract,
  type ContractSelection,
  type HalvoContractCatalog,
  type OrderCapabilities,
  type OrderKind,
  type OrderType,
  type OutrightOrderRequest,
  type Product,
  type StrategyContract,
  type StrategyOrderRequest,
  type TimeInForce,
} from '@/shared/events.generated'
import {
  CsvTextError,
  readCsvFileText,
  readCsvRecords,
  unguardCsvField,
} from '@/application/services/file_services/csv-text'
import {
  instrumentAsset,
  instrumentContractMembers,
  instrumentKeyToSelection,
} from './contract-selection'
import type { OrderImportRejectionReason } from './order-audit-events'
import { isStrategyOrder } from './order-capabilities'
import { orderValueOfText, type OrderValueKind, type OrderValueKinds } from './order-labels'
import { importClientOrderId } from './outright-order-entry'
import {
  QUICK_TICKET_HEDGE_FLAGS,
  QUICK_TICKET_OPEN_CLOSE,
  QUICK_TICKET_ORDER_TYPES,
  QUICK_TICKET_TIME_IN_FORCE,
  quickTicketHedgeFlagChoices,
  quickTicketOffersStrategies,
  quickTicketOpenCloseChoices,
  quickTicketProblem,
  quickTicketStrategyProblem,
  type QuickTicketForm,
  type QuickTicketOrderType,
  type QuickTicketProblem,
} from './quick-ticket'
import { newStrategyOrder, perLegAccounts } from './strategy-order-entry'

/** The largest file the import reads. */
export const ORDER_IMPORT_MAX_BYTES = 1024 * 1024
/** The most orders one file may hold: one batch, sent one order after the other. */
export const ORDER_IMPORT_MAX_ROWS = 200
/** How long a file may take to read before the import gives it up. */
export const ORDER_IMPORT_READ_TIMEOUT_MS = 5_000
// More fields than any file of these columns needs: a record beyond it is no order list.
const MAX_FIELDS = 64

/** The file's columns, named for the members of the requests they fill. */
export const ORDER_IMPORT_COLUMNS = [
  'trader_account',
  'contract',
  'order_side',
  'order_type',
  'lots',
  'remaining_lots',
  'price1',
  'price2',
  'time_in_force',
  'open_close',
  'hedge_flag',
  'trader_accounts',
] as const
export type OrderImportColumn = (typeof ORDER_IMPORT_COLUMNS)[number]

/** The columns every file must have. */
export const ORDER_IMPORT_REQUIRED_COLUMNS: readonly OrderImportColumn[] = [
  'trader_account',
  'contract',
  'order_side',
  'order_type',
  'lots',
]

/** What refuses a whole file. */
export type OrderImportFileReason =
  'fileTooLarge' | 'unsupportedFile' | 'invalidFile' | 'missingColumns' | 'batchTooLarge'

/** Why a batch's sends did not all go. */
export type OrderImportSendReason = 'sendFailed'

/** The import's own failure as an error record: code OI0001, key "OI0001." and the reason. */
export function orderImportError(
  reason: OrderImportFileReason | OrderImportRejectionReason | OrderImportSendReason,
  fields: Record<string, string> = {},
): ApiError {
  const errorFields: ApiErrorField[] = Object.entries(fields).map(([key, value]) => ({
    key,
    value,
  }))
  return {
    errorCode: 'OI0001',
    errorMsg: `Order import failed: ${reason}`,
    errorAction: null,
    errorKey: `OI0001.${reason}`,
    errorFields,
  }
}

/** A file the import refuses as a whole, with the record that says why. */
export class OrderImportFileError extends Error {
  readonly error: ApiError
  constructor(
    readonly reason: OrderImportFileReason,
    fields: Record<string, string> = {},
  ) {
    super(`order import: ${reason}`)
    this.name = 'OrderImportFileError'
    this.error = orderImportError(reason, fields)
  }
}

/**
 * What else a file may call its columns: the Orders grid's own headers (in each language the grid
 * exports in), so that an export of the grid reads back. Names are compared without case.
 */
export type OrderImportHeaderAliases = Readonly<Record<string, OrderImportColumn>>

/** One row of the file as read: its values normalised once, here. */
export interface OrderImportRow {
  /** Its row in the file as a spreadsheet counts it: the header is row 1. */
  rowNumber: number
  kind: OrderKind
  account: string
  /** A strategy row's accounts, one per leg; empty when the row names none. */
  legAccounts: string[]
  /** The instrument key, or a strategy contract's key "STRATEGY\<name>\<date>". */
  contract: string
  side: CanonicalOrderSide | null
  orderType: OrderType | null
  lots: number | null
  /** The quantity still to send: `remaining_lots`, else `lots`. */
  remaining: number | null
  price1: number | null
  price2: number | null
  timeInForce: TimeInForce
  /** Null when the row gives none: the connection's first choice, as the ticket starts with. */
  openClose: CanonicalOpenClose | null
  hedgeFlag: CanonicalHedgeFlag | null
  /** The column (its name in the file) whose text could not be read, or null. */
  unreadable: string | null
  /**
   * The first value past the header's last column (its place in the row, from 1) and the
   * header's number of columns: a value that belongs to no column; null when none.
   */
  surplus: { position: number; columns: number } | null
}

const TIMES_IN_FORCE: ReadonlySet<string> = new Set(QUICK_TICKET_TIME_IN_FORCE)
const OPEN_CLOSE: ReadonlySet<string> = new Set(QUICK_TICKET_OPEN_CLOSE)
const HEDGE_FLAGS: ReadonlySet<string> = new Set(QUICK_TICKET_HEDGE_FLAGS)
const ORDER_TYPES: ReadonlySet<string> = new Set(QUICK_TICKET_ORDER_TYPES)
const SIDES: ReadonlySet<string> = new Set(['buy', 'sell'] satisfies CanonicalOrderSide[])

const WHOLE = /^\+?\d+$/
// Control and format characters (a NUL, U+0001, the bidirectional overrides such as U+202E, a
// zero-width space) and the line and paragraph separators: no account, contract or word of a file
// holds one, and one that did would reach the broker, or a reader of the screen, as other text.
const CONTROL_CHARACTERS = /[\p{Cc}\p{Cf}\u2028\u2029]/u
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/
const STRATEGY_PREFIX = 'STRATEGY'

function headerColumn(
  name: string,
  aliases: OrderImportHeaderAliases,
): OrderImportColumn | undefined {
  const folded = name.trim().toLowerCase()
  const own = ORDER_IMPORT_COLUMNS.find((column) => column === folded)
  if (own) return own
  for (const [alias, column] of Object.entries(aliases))
    if (alias.trim().toLowerCase() === folded) return column
  return undefined
}

/**
 * The key as the import sends it: a strategy contract's first part written as the strategy
 * exchange's label (as the Orders grid shows it) becomes "STRATEGY".
 */
function contractKey(text: string, strategyLabels: readonly string[]): string {
  const parts = text.split('\\')
  if (parts.length > 1 && strategyLabels.includes(parts[0]!))
    return [STRATEGY_PREFIX, ...parts.slice(1)].join('\\')
  return text
}

function wholeNumber(text: string): number | null | undefined {
  if (text === '') return null
  return WHOLE.test(text) ? Number(text) : undefined
}

function decimal(text: string): number | null | undefined {
  if (text === '') return null
  if (!DECIMAL.test(text)) return undefined
  const value = Number(text)
  return Number.isFinite(value) ? value : undefined
}

// One of `words`, written as the value or as its label in either language (as the Orders grid
// shows and exports it), without regard to case.
function word<K extends OrderValueKind>(
  kind: K,
  text: string,
  words: ReadonlySet<string>,
): OrderValueKinds[K] | null | undefined {
  if (text === '') return null
  const value = orderValueOfText(kind, text)
  return value !== undefined && words.has(value) ? value : undefined
}

// The row's values, or the first column whose text cannot be read: one that holds a control
// character, else one whose value is not of its kind.
function readRow(
  rowNumber: number,
  cell: (column: OrderImportColumn) => string,
  named: (column: OrderImportColumn) => string,
  surplus: OrderImportRow['surplus'],
  strategyLabels: readonly string[],
): OrderImportRow {
  const controlled = ORDER_IMPORT_COLUMNS.find((column) => CONTROL_CHARACTERS.test(cell(column)))
  let unreadable: string | null = controlled === undefined ? null : named(controlled)
  const take = <T>(column: OrderImportColumn, value: T | undefined, required = false): T | null => {
    if ((value === undefined || (required && value === null)) && unreadable === null)
      unreadable = named(column)
    return value ?? null
  }
  const account = cell('trader_account')
  take('trader_account', account === '' ? null : account, true)
  const contract = contractKey(cell('contract'), strategyLabels)
  take('contract', contract === '' ? null : contract, true)
  const side = take('order_side', word('side', cell('order_side'), SIDES), true)
  const orderType = take('order_type', word('orderType', cell('order_type'), ORDER_TYPES), true)
  const lots = take('lots', wholeNumber(cell('lots')), true)
  const remainingText = wholeNumber(cell('remaining_lots'))
  const remaining = take(
    'remaining_lots',
    // Never more left to send than the order's quantity.
    remainingText !== null && remainingText !== undefined && lots !== null && remainingText > lots
      ? undefined
      : remainingText,
  )
  const price1 = take('price1', decimal(cell('price1')))
  const price2 = take('price2', decimal(cell('price2')))
  const timeInForce = take(
    'time_in_force',
    word('timeInForce', cell('time_in_force'), TIMES_IN_FORCE),
  )
  const openClose = take('open_close', word('openClose', cell('open_close'), OPEN_CLOSE))
  const hedgeFlag = take('hedge_flag', word('hedgeFlag', cell('hedge_flag'), HEDGE_FLAGS))
  const legAccounts = cell('trader_accounts')
    .split(';')
    .map((a) => a.trim())
    .filter((a) => a !== '')
  return {
    rowNumber,
    kind: isStrategyOrder({ contract_id: contract }) ? ORDER_KIND.STRATEGY : ORDER_KIND.OUTRIGHT,
    account,
    legAccounts,
    contract,
    side,
    orderType,
    lots,
    remaining: remaining ?? lots,
    price1,
    price2,
    timeInForce: timeInForce ?? 'day',
    openClose,
    hedgeFlag,
    unreadable,
    surplus,
  }
}

/**
 * The rows of a file's text. The first record names the columns (`ORDER_IMPORT_COLUMNS`, or an
 * alias); columns of other names are left alone. Blank rows are skipped. A text the strict
 * reader refuses, without a header or an order, or naming a column twice is "invalidFile"; one
 * without a required column "missingColumns"; one of more than `ORDER_IMPORT_MAX_ROWS` orders
 * "batchTooLarge".
 */
export function parseOrderImportCsv(
  text: string,
  aliases: OrderImportHeaderAliases = {},
  strategyLabels: readonly string[] = [],
): OrderImportRow[] {
  let records: string[][]
  try {
    records = readCsvRecords(text, MAX_FIELDS)
  } catch (failure) {
    if (failure instanceof CsvTextError) throw new OrderImportFileError('invalidFile')
    throw failure
  }
  const [header, ...body] = records
  if (header === undefined || header.every((name) => name.trim() === ''))
    throw new OrderImportFileError('invalidFile')
  const positions = new Map<OrderImportColumn, number>()
  const names = new Map<OrderImportColumn, string>()
  for (const [index, name] of header.entries()) {
    const column = headerColumn(name, aliases)
    if (column === undefined) continue
    if (positions.has(column)) throw new OrderImportFileError('invalidFile')
    positions.set(column, index)
    names.set(column, name.trim())
  }
  const missing = ORDER_IMPORT_REQUIRED_COLUMNS.filter((column) => !positions.has(column))
  if (missing.length > 0)
    throw new OrderImportFileError('missingColumns', { field: missing.join(', ') })
  const filled = body
    .map((fields, index) => ({ fields: fields.map(unguardCsvField), rowNumber: index + 2 }))
    .filter(({ fields }) => fields.some((field) => field.trim() !== ''))
  if (filled.length === 0) throw new OrderImportFileError('invalidFile')
  if (filled.length > ORDER_IMPORT_MAX_ROWS)
    throw new OrderImportFileError('batchTooLarge', {
      count: String(filled.length),
      max: String(ORDER_IMPORT_MAX_ROWS),
    })
  return filled.map(({ fields, rowNumber }) => {
    const cell = (column: OrderImportColumn): string => {
      const at = positions.get(column)
      return at === undefined ? '' : (fields[at] ?? '').trim()
    }
    // A value beyond the header's last column belongs to no column.
    const beyond = fields.findIndex((field, index) => index >= header.length && field.trim())
    return readRow(
      rowNumber,
      cell,
      (column) => names.get(column) ?? column,
      beyond === -1 ? null : { position: beyond + 1, columns: header.length },
      strategyLabels,
    )
  })
}

/**
 * The rows of a picked file: a name ending in ".csv" ("unsupportedFile"), at most
 * `ORDER_IMPORT_MAX_BYTES` ("fileTooLarge"), read within `timeoutMs` and as text ("invalidFile").
 */
export async function readOrderImportFile(
  file: File,
  aliases: OrderImportHeaderAliases = {},
  strategyLabels: readonly string[] = [],
  timeoutMs: number = ORDER_IMPORT_READ_TIMEOUT_MS,
): Promise<OrderImportRow[]> {
  if (!file.name.toLowerCase().endsWith('.csv')) throw new OrderImportFileError('unsupportedFile')
  let text: string
  try {
    text = await readCsvFileText(file, ORDER_IMPORT_MAX_BYTES, timeoutMs)
  } catch (failure) {
    if (!(failure instanceof CsvTextError)) throw failure
    throw failure.failure === 'tooLarge'
      ? new OrderImportFileError('fileTooLarge', { max: '1 MiB' })
      : new OrderImportFileError('invalidFile')
  }
  return parseOrderImportCsv(text, aliases, strategyLabels)
}

/** What the import reads of the window to check its rows. */
export interface OrderImportEnvironment {
  /** The trading account store's accounts. */
  accounts: readonly string[]
  /** The connections that serve an account (the store's `getConnectionIdsForAccount`). */
  connectionsOf: (account: string) => readonly string[]
  /** The capability row of a connection (`resolveOrderCapabilities` over the configuration). */
  capabilities: (connectionId: string) => Readonly<OrderCapabilities> | null
  /** The strategy contract of a key, through the strategy contract cache; null when none. */
  strategy: (key: string) => StrategyContract | null
  /** The user's catalogue and the loaded products: what names an instrument and its kind. */
  catalog: Pick<HalvoContractCatalog, 'contracts' | 'products'> | null | undefined
  products?: readonly Pick<Product, 'exchange_name' | 'product_name' | 'option_type'>[] | null
  /**
   * A connection's settlement readiness where it keeps settlement statements (as the ticket reads
   * it), else null: its accounts trade once it is "trading_ready".
   */
  readiness?: (connectionId: string) => string | null
  /** A connection's adapter type ("vkm", "cqg", "ctp"); null when the window does not know it. */
  adapterType: (connectionId: string) => string | null
  /**
   * The contracts a connection's catalogue lists for a product ("EXCHANGE\PRODUCT"), as the
   * contract pickers load them (each its date and tick); null when the list could not be read.
   */
  contracts: (
    connectionId: string,
    productCode: string,
  ) => readonly Pick<Contract, 'contract_date' | 'tick_size'>[] | null
}

/** Who imports, in which batch, and when. */
export interface OrderImportIds {
  userName: string
  batchId: string
  now: number
}

/** Why a row is not sent: the reason of its audit entry, and what in it broke the rule. */
export interface OrderImportRejection {
  reason: OrderImportRejectionReason
  /** The ticket's own word for the rule the row broke (a key under "orderEntry.problems"). */
  problem?: QuickTicketProblem
  /** The column whose text could not be read. */
  column?: string
  /** The row's first value past the header's columns. */
  surplus?: { position: number; columns: number }
  /** A text that says why (a strategy contract's max vol). */
  message?: string
  /** The broker worker's refusal that the row's order would meet: its text says why. */
  refusal?: ApiError
  /** The connection's settlement readiness that keeps the row's account from trading. */
  readiness?: string
  /** The accounts, contract or order that the reason's text names. */
  fields: Record<string, string>
}

/** A row that passed, as the order service sends it, on the connection that serves it. */
export type ImportedOrder = {
  connectionId: string
  clientOrderId: string
  orderType: OrderType
} & (
  | {
      kind: typeof ORDER_KIND.OUTRIGHT
      request: OutrightOrderRequest
      instrument: ContractSelection | undefined
    }
  | { kind: typeof ORDER_KIND.STRATEGY; request: StrategyOrderRequest }
)

export type OrderImportResult =
  { ok: true; order: ImportedOrder } | { ok: false; rejection: OrderImportRejection }

function rejected(
  reason: OrderImportRejectionReason,
  fields: Record<string, string>,
  detail: Omit<OrderImportRejection, 'reason' | 'fields'> = {},
): OrderImportResult {
  return { ok: false, rejection: { reason, fields, ...detail } }
}

function invalid(detail: Omit<OrderImportRejection, 'reason' | 'fields'>): OrderImportResult {
  return rejected('invalidRows', { count: '1' }, detail)
}

// The one connection that serves every account named; null when one of them is not offered, or
// when no single connection serves them all (the back end would have to guess).
function connectionOf(accounts: readonly string[], env: OrderImportEnvironment): string | null {
  let found: string | null = null
  for (const account of accounts) {
    if (!env.accounts.includes(account)) return null
    const connections = env.connectionsOf(account)
    if (connections.length !== 1) return null
    if (found !== null && found !== connections[0]) return null
    found = connections[0]!
  }
  return found
}

function isTicketOrderType(orderType: OrderType): orderType is QuickTicketOrderType {
  return (QUICK_TICKET_ORDER_TYPES as readonly string[]).includes(orderType)
}

// The ticket a row amounts to, on its connection: the quantity still to send, the row's prices
// where the order type takes them, the connection's first open/close and hedge flag where the row
// gives none.
function rowTicket(
  row: OrderImportRow,
  orderType: QuickTicketOrderType,
  connectionId: string,
  capabilities: Readonly<OrderCapabilities> | null,
  readiness: string | null,
): QuickTicketForm {
  const stopLimit = orderType === 'stop_limit'
  return {
    account: row.account,
    connectionId,
    routerMissing: false,
    readiness,
    instrumentKey: row.contract,
    side: row.side!,
    lots: row.remaining,
    orderType,
    timeInForce: row.timeInForce,
    openClose: row.openClose ?? quickTicketOpenCloseChoices(capabilities)[0] ?? 'auto',
    hedgeFlag: row.hedgeFlag ?? quickTicketHedgeFlagChoices(capabilities)[0] ?? 'speculate',
    price: stopLimit ? null : row.price1,
    stopPrice: stopLimit ? row.price1 : null,
    limitPrice: stopLimit ? row.price2 : null,
  }
}

// A rule of the ticket the row breaks: an account whose connection is not ready to trade is not
// available; anything else makes the row invalid.
function ticketRejection(
  problem: QuickTicketProblem,
  row: OrderImportRow,
  form?: QuickTicketForm,
): OrderImportResult {
  if (problem === 'readiness')
    return rejected(
      'unavailableAccount',
      { accounts: row.account },
      { problem, readiness: form?.readiness ?? '' },
    )
  return invalid({ problem })
}

// The contract as the connection's catalogue holds it, undefined when it does not: a catalogue
// contract that maps to the connection's adapter type, an adapter's own contract of that type, or
// a key whose date the connection lists for its product, with the tick that listing gives (null
// where it gives none). A contract it does not hold would be refused at the send, or reach the
// broker as the file wrote it.
function heldByConnection(
  contract: string,
  instrument: ContractSelection | undefined,
  connectionId: string,
  env: OrderImportEnvironment,
): { tick: number | null } | undefined {
  const adapterType = env.adapterType(connectionId)
  if (instrument?.kind === 'halvo') {
    const mapped = env.catalog?.contracts
      .find((c) => c.id === instrument.halvo_contract_id)
      ?.mappings.some((m) => m.adapter_type === adapterType)
    return mapped ? { tick: null } : undefined
  }
  if (instrument?.kind === 'native' && instrument.source.adapter_type !== adapterType)
    return undefined
  const members = instrumentContractMembers(contract)
  const listed = env
    .contracts(connectionId, orderImportProductCode(members.exchange_name, members.contract_name))
    ?.find((c) => c.contract_date === members.contract_date)
  return listed && { tick: listed.tick_size }
}

// The CTP worker's refusal of a new order's price on a contract of tick `tick`, as it refuses it
// before anything is sent (a price zero or below, then one between two ticks, within 1e-7 of a
// tick), with its keys and fields; null when the price passes or no usable tick is known.
function ctpPriceRefusal(price: number, tick: number | null): ApiError | null {
  if (tick === null || !Number.isFinite(tick) || tick <= 0 || !Number.isFinite(price / tick))
    return null
  const ticks = price / tick
  const reason =
    price <= 0
      ? 'priceNotPositive'
      : Math.abs(ticks - Math.round(ticks)) > 1e-7
        ? 'priceOffTick'
        : null
  if (reason === null) return null
  return {
    errorCode: 'CT0001',
    errorMsg: 'CTP native runtime is unavailable or failed',
    errorAction: null,
    errorKey: `CT0001.invalidOrder.${reason}`,
    errorFields: [
      { key: 'price', value: String(price) },
      { key: 'tick_size', value: String(tick) },
    ],
  }
}

/** The product a contract's exchange and product name make, as the catalogue lists it. */
export function orderImportProductCode(exchange: string, product: string): string {
  return `${exchange}\\${product}`
}

function importOutright(
  row: OrderImportRow,
  orderType: QuickTicketOrderType,
  connectionId: string,
  env: OrderImportEnvironment,
  ids: OrderImportIds,
): OrderImportResult {
  const members = instrumentContractMembers(row.contract)
  const instrument = instrumentKeyToSelection(row.contract, env.catalog)
  if (instrument === undefined && (members.exchange_name === '' || members.contract_date === ''))
    return rejected('unavailableInstrument', { contracts: row.contract })
  const capabilities = env.capabilities(connectionId)
  const form = rowTicket(
    row,
    orderType,
    connectionId,
    capabilities,
    env.readiness?.(connectionId) ?? null,
  )
  const asset = instrumentAsset(row.contract, { catalog: env.catalog, products: env.products })
  const problem = quickTicketProblem(form, capabilities, asset)
  // An instrument the connection does not trade (not a future where it takes futures only).
  if (problem === 'futuresOnly')
    return rejected('unavailableInstrument', { contracts: row.contract })
  if (problem !== null) return ticketRejection(problem, row, form)
  const held = heldByConnection(row.contract, instrument, connectionId, env)
  if (held === undefined) return rejected('unavailableInstrument', { contracts: row.contract })
  const market = orderType === 'market'
  // A price the CTP worker would refuse is told before the batch goes, in its own words.
  const refusal =
    !market && row.price1 !== null && env.adapterType(connectionId) === 'ctp'
      ? ctpPriceRefusal(row.price1, held.tick)
      : null
  if (refusal !== null) return invalid({ refusal })
  const clientOrderId = importClientOrderId(ids.userName, ids.batchId, row.rowNumber)
  const request: OutrightOrderRequest = {
    action: {
      action_type: 'add',
      payload: {
        trader_account: row.account,
        ...members,
        order_type: orderType,
        time_in_force: form.timeInForce,
        order_side: form.side,
        lots: form.lots!,
        price1: market || row.price1 === null ? 0 : row.price1,
        price2: orderType === 'stop_limit' ? row.price2 : null,
        open_close: form.openClose,
        hedge_flag: form.hedgeFlag,
        client_order_id: clientOrderId,
        is_fixed_price: !market,
        remarks: null,
        order_reference: null,
        c_book: null,
        c_strategy: null,
        twap: null,
        pov: null,
      },
    },
  }
  return {
    ok: true,
    order: {
      kind: ORDER_KIND.OUTRIGHT,
      connectionId,
      clientOrderId,
      orderType,
      request,
      instrument,
    },
  }
}

function importStrategy(
  row: OrderImportRow,
  connectionId: string,
  env: OrderImportEnvironment,
  ids: OrderImportIds,
): OrderImportResult {
  const capabilities = env.capabilities(connectionId)
  if (!quickTicketOffersStrategies(capabilities)) return rejected('strategyImportVkmOnly', {})
  const contract = env.strategy(row.contract)
  if (contract === null) return rejected('unavailableStrategy', { strategies: row.contract })
  const legs = contract.leg_contracts.length
  // Accounts written per leg stand for the legs one to one: never repeated or dropped.
  if (row.legAccounts.length > 0 && row.legAccounts.length !== legs)
    return invalid({ column: 'trader_accounts' })
  // A strategy order goes as a market order, or else as a limit order.
  const orderType = row.orderType === 'market' ? 'market' : 'limit'
  const form = rowTicket(
    row,
    orderType,
    connectionId,
    capabilities,
    env.readiness?.(connectionId) ?? null,
  )
  const problem = quickTicketStrategyProblem(form, capabilities, contract, {
    accounts: perLegAccounts(row.legAccounts, row.account, legs),
    openClose: [],
    hedgeFlags: [],
  })
  if (problem !== null && typeof problem === 'object')
    return rejected(
      'unavailableStrategy',
      { strategies: row.contract },
      { message: problem.maxVol },
    )
  if (problem === 'strategy') return rejected('unavailableStrategy', { strategies: row.contract })
  if (problem !== null) return ticketRejection(problem, row, form)
  const built = newStrategyOrder(
    contract,
    {
      orderType,
      timeInForce: form.timeInForce,
      side: form.side,
      lots: form.lots,
      price: form.price,
      account: row.account,
      legAccounts: row.legAccounts,
      openClose: form.openClose,
      hedgeFlag: form.hedgeFlag,
    },
    {
      clientOrderId: importClientOrderId(ids.userName, ids.batchId, row.rowNumber),
      scheduledAt: new Date(ids.now),
    },
  )
  if (!built.ok)
    return rejected('unavailableStrategy', { strategies: row.contract }, { message: built.message })
  return {
    ok: true,
    order: {
      kind: ORDER_KIND.STRATEGY,
      connectionId,
      clientOrderId: built.order.client_order_id,
      orderType,
      request: { action: { action_type: 'add', payload: built.order } },
    },
  }
}

/**
 * One row of a file, checked and built: a value that cannot be read (a control character in it
 * included), a value past the header's columns, a quantity, price or terms the ticket would refuse
 * on the row's connection, and on a CTP connection a price its worker would refuse (zero or below,
 * or off the tick its catalogue lists for the contract; the refusal with the row), are
 * "invalidRows"; an algorithm order, whose parameters a file does not
 * carry, "missingParentConfig"; nothing left to send "noRemainingQuantity"; an account the
 * window's trading accounts do not offer, or that no single connection serves (with every leg's),
 * "unavailableAccount"; an instrument key that names no contract, names one the connection does
 * not trade (not a future where it takes futures only) or one its catalogue does not hold,
 * "unavailableInstrument"; a strategy row where the connection takes no strategy orders
 * "strategyImportVkmOnly", on a contract the strategy contract cache does not hold (or whose max
 * vol cannot be read) "unavailableStrategy". A row that passes is the request of its kind with the
 * client order id of the user, the batch and the row number; only the action is given.
 */
export function importOrderRow(
  row: OrderImportRow,
  env: OrderImportEnvironment,
  ids: OrderImportIds,
): OrderImportResult {
  if (row.surplus !== null) return invalid({ surplus: row.surplus })
  if (row.unreadable !== null) return invalid({ column: row.unreadable })
  const orderType = row.orderType!
  const strategy = row.kind === ORDER_KIND.STRATEGY
  if (!strategy && (orderType === 'twap' || orderType === 'pov'))
    return rejected('missingParentConfig', {})
  if (row.remaining === 0) return rejected('noRemainingQuantity', { orders: row.contract })
  const accounts = [row.account, ...(strategy ? row.legAccounts : [])]
  const connectionId = connectionOf(accounts, env)
  if (connectionId === null)
    return rejected('unavailableAccount', { accounts: [...new Set(accounts)].join(', ') })
  if (strategy) return importStrategy(row, connectionId, env, ids)
  if (!isTicketOrderType(orderType)) return ticketRejection('unsupported', row)
  return importOutright(row, orderType, connectionId, env, ids)
}

const BATCH_ID_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'

/** A batch's id: ten random letters and digits. */
export function orderImportBatchId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(10))
  // 62 letters: the remainder of a byte favours the first few by under half a percent, which an
  // id that only tells batches apart does not mind.
  return [...bytes].map((b) => BATCH_ID_LETTERS[b % BATCH_ID_LETTERS.length]).join('')
}

/** Whether a rejected row is one whose values could not be read (not one the ticket refused). */
export function isUnreadRow(rejection: OrderImportRejection): boolean {
  return rejection.column !== undefined || rejection.surplus !== undefined
}

/**
 * The reasons of a set of rejections as the notices that name them together: one record per
 * reason, its accounts, contracts, strategies or orders listed, its count of rows. The rows that
 * could not be read count as "invalidRows"; a row the ticket's rules refuse, and a row whose
 * account waits for its connection's readiness (an account that is there, only not yet ready to
 * trade), are named on their rows alone.
 */
export function orderImportRejectionSummary(
  rejections: readonly OrderImportRejection[],
): ApiError[] {
  const summarised = rejections.filter(
    (r) => (r.reason !== 'invalidRows' || isUnreadRow(r)) && r.readiness === undefined,
  )
  const byReason = new Map<OrderImportRejectionReason, Map<string, Set<string>>>()
  for (const rejection of summarised) {
    const fields = byReason.get(rejection.reason) ?? new Map<string, Set<string>>()
    byReason.set(rejection.reason, fields)
    for (const [key, value] of Object.entries(rejection.fields)) {
      if (key === 'count') continue
      const values = fields.get(key) ?? new Set<string>()
      fields.set(key, values)
      values.add(value)
    }
  }
  return [...byReason].map(([reason, fields]) => {
    const joined: Record<string, string> = {
      count: String(summarised.filter((r) => r.reason === reason).length),
    }
    for (const [key, values] of fields) joined[key] = [...values].join(', ')
    return orderImportError(reason, joined)
  })
}
