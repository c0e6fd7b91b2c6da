// The strategy file the spreader builder exports and imports: one JSON object with the product's
// kind, version 1 and a non-empty list of strategy contracts. A file comes from outside the
// program, so every field is checked by its rule before anything of it reaches a command, and
// members the rules do not name are dropped on read and never written.
import type { StrategyContract, StrategyLegContract } from '@/shared/events.generated'

export const STRATEGY_FILE_KIND = 'ozmira-halvo-strategies'
export const STRATEGY_FILE_VERSION = 1
export const STRATEGY_FILE_NAME = 'halvo-strategies.json'
export const STRATEGY_FILE_MAX_BYTES = 2 * 1024 * 1024
export const STRATEGY_FILE_ACCEPT = '.json,application/json'

const INT32_MIN = -2147483648
const INT32_MAX = 2147483647

/** Why a file or a contract cannot be taken; the texts are for the log, not the user. */
export class StrategyFileError extends Error {}

type Rule = (value: unknown) => boolean

const nonEmptyText: Rule = (value) => typeof value === 'string' && value.trim() !== ''
const anyText: Rule = (value) => typeof value === 'string'
const finiteNumber: Rule = (value) => typeof value === 'number' && Number.isFinite(value)
const int32: Rule = (value) =>
  typeof value === 'number' && Number.isInteger(value) && value >= INT32_MIN && value <= INT32_MAX
const minActiveVol: Rule = (value) => int32(value) && (value as number) >= 1
const minMove: Rule = (value) =>
  int32(value) && ((value as number) === -1 || (value as number) >= 1)

// In the order the records declare them, which is the order they are written in.
const CONTRACT_RULES: ReadonlyArray<[Exclude<keyof StrategyContract, 'leg_contracts'>, Rule]> = [
  ['contract_name', nonEmptyText],
  ['contract_date', nonEmptyText],
  ['price_formula', nonEmptyText],
  ['tick_size', finiteNumber],
  ['min_active_vol', minActiveVol],
  ['max_vol', nonEmptyText],
]

const LEG_RULES: ReadonlyArray<[keyof StrategyLegContract, Rule]> = [
  ['leg_id', int32],
  ['exchange_name', nonEmptyText],
  ['contract_name', nonEmptyText],
  ['contract_date', nonEmptyText],
  ['side', int32],
  ['lots_multiplier', finiteNumber],
  ['support_multiplier', int32],
  ['mode', int32],
  ['safe_depth', int32],
  ['active_region', anyText],
  ['min_move', minMove],
  ['tolerance', int32],
  ['time_al', int32],
  ['stop_al', int32],
  ['hedge_flag', int32],
]

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function pick<T>(source: Record<string, unknown>, rules: ReadonlyArray<[keyof T, Rule]>): T {
  const out: Record<string, unknown> = {}
  for (const [key, rule] of rules) {
    const value = source[key as string]
    if (!rule(value)) throw new StrategyFileError(`Invalid strategy field: ${String(key)}`)
    out[key as string] = value
  }
  return out as T
}

/** The contract with only its known members, each checked; throws `StrategyFileError`. */
export function checkStrategyContract(record: unknown): StrategyContract {
  if (!isObject(record)) throw new StrategyFileError('Invalid strategy record')
  const contract = pick<Omit<StrategyContract, 'leg_contracts'>>(record, CONTRACT_RULES)
  const legs = record.leg_contracts
  if (!Array.isArray(legs) || legs.length === 0) throw new StrategyFileError('Strategy has no legs')
  const leg_contracts = legs.map((leg) => {
    if (!isObject(leg)) throw new StrategyFileError('Invalid strategy field: leg_contracts')
    return pick<StrategyLegContract>(leg, LEG_RULES)
  })
  return { ...contract, leg_contracts }
}

/** The file's text: two-space indentation; throws `StrategyFileError` for a contract that breaks a rule. */
export function serializeStrategyFile(contracts: readonly StrategyContract[]): string {
  if (contracts.length === 0) throw new StrategyFileError('Invalid Halvo strategy file')
  const strategies = contracts.map((contract) => checkStrategyContract(contract))
  return JSON.stringify(
    { kind: STRATEGY_FILE_KIND, version: STRATEGY_FILE_VERSION, strategies },
    null,
    2,
  )
}

/** The contracts of a file's text; throws `StrategyFileError` (a `SyntaxError` for text that is no JSON). */
export function parseStrategyFile(text: string): StrategyContract[] {
  const file: unknown = JSON.parse(text)
  if (
    !isObject(file) ||
    file.kind !== STRATEGY_FILE_KIND ||
    file.version !== STRATEGY_FILE_VERSION ||
    !Array.isArray(file.strategies) ||
    file.strategies.length === 0
  )
    throw new StrategyFileError('Invalid Halvo strategy file')
  return file.strategies.map((record) => checkStrategyContract(record))
}

/** The size of the text as a file holds it (UTF-8). */
export function strategyFileByteLength(text: string): number {
  return new TextEncoder().encode(text).byteLength
}

/** What finds a contract listed twice: its name and date trimmed and upper-cased. */
export function strategyFileKey(
  contract: Pick<StrategyContract, 'contract_name' | 'contract_date'>,
) {
  return JSON.stringify([
    contract.contract_name.trim().toUpperCase(),
    contract.contract_date.trim().toUpperCase(),
  ])
}
