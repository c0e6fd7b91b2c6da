// The monitoring grids' columns: widths as they read at 100 % (the data grid lays them out at the
// interface scale), texts from the labelling functions. The rules grid and the alert history share
// the rule columns, so a rule reads the same in both.
import type { ColDef } from 'ag-grid-community'
import type {
  MonitorAlert,
  MonitorConditionValues,
  MonitorRow,
  MonitorRule,
} from '@/shared/events.generated'
import {
  conditionLabel,
  conditionLegsLabel,
  conditionValuesLabel,
  contractLabel,
  monitorCategory,
  monitorContractLabel,
  monitorRuleNamesContract,
  type MonitorCategory,
} from './monitorPresentation'

type Translate = (key: string) => string

export interface MonitorRuleColumnsContext {
  t: Translate
  hidePrefix: () => boolean
}

/** The columns every grid of rules or alerts shows, over the rule and its values. */
export function ruleTextColumns<T>(
  ctx: MonitorRuleColumnsContext,
  ruleOf: (row: T) => MonitorRule,
  valuesOf: (row: T) => readonly MonitorConditionValues[],
  widths: { contract: number; type: number; condition: number; legs: number; values: number },
): Record<'contract' | 'type' | 'condition' | 'legs' | 'values', ColDef<T>> {
  const { t } = ctx
  const text =
    (get: (row: T) => string) =>
    (p: { data?: T }): string =>
      p.data === undefined ? '' : get(p.data)
  return {
    contract: {
      colId: 'contract',
      headerName: t('monitoring.columns.contract'),
      initialWidth: widths.contract,
      valueGetter: text((row) => contractLabel(ruleOf(row), t, ctx.hidePrefix())),
      cellClass: 'monitor-multiline',
    },
    type: {
      colId: 'type',
      headerName: t('monitoring.columns.type'),
      initialWidth: widths.type,
      valueGetter: text((row) => t(`monitoring.categories.${monitorCategory(ruleOf(row))}`)),
    },
    condition: {
      colId: 'condition',
      headerName: t('monitoring.columns.condition'),
      initialWidth: widths.condition,
      valueGetter: text((row) => conditionLabel(ruleOf(row), t)),
    },
    legs: {
      colId: 'legs',
      headerName: t('monitoring.columns.legs'),
      initialWidth: widths.legs,
      valueGetter: text((row) => conditionLegsLabel(ruleOf(row), t, ctx.hidePrefix())),
      cellClass: 'monitor-multiline',
    },
    values: {
      colId: 'values',
      headerName: t('monitoring.columns.values'),
      initialWidth: widths.values,
      valueGetter: text((row) => conditionValuesLabel(valuesOf(row))),
    },
  }
}

/** A rules grid row: the snapshot row under its rule's id. */
export type MonitorRuleGridRow = MonitorRow & { id: string }

/**
 * Whether a rule shows under the contract filter: always without one; by its contract label; and,
 * unless the panel was opened for one category, by any contract its conditions watch.
 */
export function ruleMatchesContractFilter(
  rule: MonitorRule,
  filter: string,
  byWatchedContracts: boolean,
): boolean {
  if (filter === '') return true
  return byWatchedContracts
    ? monitorRuleNamesContract(rule, filter)
    : monitorContractLabel(rule) === filter
}

/** The rules grid's rows of a snapshot under the panel's filters. */
export function monitorRuleGridRows(
  rows: readonly MonitorRow[],
  filter: string,
  category: MonitorCategory | '',
  byWatchedContracts: boolean,
): MonitorRuleGridRow[] {
  const shown: MonitorRuleGridRow[] = []
  for (const row of rows)
    if (
      ruleMatchesContractFilter(row.rule, filter, byWatchedContracts) &&
      (category === '' || monitorCategory(row.rule) === category)
    )
      shown.push({ ...row, id: row.rule.id })
  return shown
}
/** An alert history row: the alert (its id is the row's). */
export type MonitorAlertGridRow = MonitorAlert
