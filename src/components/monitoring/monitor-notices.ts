// What an alert notification says: for one alert its rule's name, its contract, condition and
// values as they stood when it fired (the alert's own copy of the rule, never the rule as it reads
// now), with "Reset alert" for its contract; for several a count and "Reset all alerts". A rule on
// no contract has nothing narrower to reset, so its button resets all.
import type { MonitorAlert } from '@/shared/events.generated'
import {
  conditionLabel,
  conditionValuesLabel,
  contractLabel,
  monitorContractLabel,
} from './monitorPresentation'

type Translate = (key: string, values?: Record<string, unknown>) => string

export interface MonitorAlertNotice {
  title: string
  lines: string[]
  button: string
  /** What the button resets: one contract, or every active alert (null). */
  resetContract: string | null
}

export function monitorAlertNotice(
  alerts: readonly MonitorAlert[],
  t: Translate,
  hidePrefix: boolean,
): MonitorAlertNotice {
  const [only] = alerts
  if (alerts.length !== 1 || only === undefined)
    return {
      title: t('monitoring.notifications.several', { count: alerts.length }),
      lines: [t('monitoring.notifications.severalText')],
      button: t('monitoring.toolbar.resetAllAlerts'),
      resetContract: null,
    }
  const contract = monitorContractLabel(only.condition)
  return {
    title: t('monitoring.notifications.single', { name: only.ruleName }),
    lines: [
      contractLabel(only.condition, t, hidePrefix),
      conditionLabel(only.condition, t),
      conditionValuesLabel(only.conditionValues),
    ],
    button:
      contract === '' ? t('monitoring.toolbar.resetAllAlerts') : t('monitoring.toolbar.resetAlert'),
    resetContract: contract === '' ? null : contract,
  }
}
