// How instruments are named on screen: the strategy exchange by its localised label, and
// contract ids with it.
import { CONTRACT_SYMBOL_SEPARATOR } from './contract-symbol'

export const STRATEGY_EXCHANGE = 'STRATEGY'

type Translate = (key: string) => string

/** The exchange as shown: "STRATEGY" by its label in the interface language, others unchanged. */
export function formatInstrumentExchangeLabel(exchange: string, t: Translate): string {
  return exchange === STRATEGY_EXCHANGE ? t('instruments.strategyExchange') : exchange
}

/**
 * A contract id as shown: empty for a blank id; a strategy contract's id without its first part
 * when the prefix is hidden, else with the strategy exchange's label in its place; any other id
 * unchanged.
 */
export function formatInstrumentContractLabel(
  contractId: string | null | undefined,
  t: Translate,
  hideStrategyPrefix: boolean,
): string {
  const id = contractId ?? ''
  if (id.trim() === '') return ''
  const parts = id.split(CONTRACT_SYMBOL_SEPARATOR)
  if (parts[0] !== STRATEGY_EXCHANGE || parts.length < 2) return id
  const rest = parts.slice(1).join(CONTRACT_SYMBOL_SEPARATOR)
  return hideStrategyPrefix
    ? rest
    : `${formatInstrumentExchangeLabel(STRATEGY_EXCHANGE, t)}${CONTRACT_SYMBOL_SEPARATOR}${rest}`
}
