// The statements panel's account choices and the reader's formatting of a statement's days.
import {
  SETTLEMENT_SESSION_ADAPTER_TYPES,
  type BrokerConnectionRecord,
} from '@/shared/events.generated'

export interface SettlementChoice {
  /** The JSON text of [connection id, account id]: what the panel saves. */
  value: string
  label: string
  connection: BrokerConnectionRecord
  accountId: string
}

/** Whether connections of this adapter kind keep settlement statements. */
export function isSettlementAdapterKind(kind: string): boolean {
  return (SETTLEMENT_SESSION_ADAPTER_TYPES as readonly string[]).includes(kind.trim().toLowerCase())
}

export function settlementChoiceValue(connectionId: string, accountId: string): string {
  return JSON.stringify([connectionId, accountId])
}

export function settlementChoiceLabel(
  connection: BrokerConnectionRecord,
  accountId: string,
): string {
  const name =
    connection.display_name === connection.connection_id
      ? connection.connection_id
      : `${connection.display_name} (${connection.connection_id})`
  return `${name} · ${accountId}`
}

/** One choice per account of every settlement connection, in the connections' order. */
export function settlementChoices(
  connections: readonly BrokerConnectionRecord[],
): SettlementChoice[] {
  return connections
    .filter((connection) => isSettlementAdapterKind(connection.adapter_kind))
    .flatMap((connection) =>
      connection.discovered_accounts.map((accountId) => ({
        value: settlementChoiceValue(connection.connection_id, accountId),
        label: settlementChoiceLabel(connection, accountId),
        connection,
        accountId,
      })),
    )
}

export const NO_DAY = '—'

/** A day of eight digits as YYYY-MM-DD; any other text unchanged; none as a dash. */
export function formatSettlementDay(day: string | null | undefined): string {
  if (day === null || day === undefined || day === '') return NO_DAY
  if (/^\d{8}$/.test(day)) return `${day.slice(0, 4)}-${day.slice(4, 6)}-${day.slice(6)}`
  return day
}

/** Whether the statements page is offered: some configured adapter kind keeps statements. */
export function offersSettlementStatements(configuredAdapterTypes: readonly string[]): boolean {
  return configuredAdapterTypes.some(isSettlementAdapterKind)
}
