// The monitoring commands as the page invokes them; the window's monitoring store is their one
// caller. Every refusal is shown as the localised notice and passed on, but for the read of the
// snapshot when the caller shows its failure itself.
import { invokeCommand, type InvokeCommandOptions } from './invoke-command'
import type {
  MonitorHistoryPage,
  MonitorHistoryQuery,
  MonitorMutation,
  MonitorSnapshot,
} from '@/shared/events.generated'

export function fetchMonitorSnapshot(options?: InvokeCommandOptions): Promise<MonitorSnapshot> {
  return invokeCommand<'monitor_snapshot', MonitorSnapshot>('monitor_snapshot', {}, options)
}

export function mutateMonitor(
  expectedRevision: number,
  mutation: MonitorMutation,
): Promise<MonitorSnapshot> {
  return invokeCommand<'mutate_monitor', MonitorSnapshot>('mutate_monitor', {
    expectedRevision,
    mutation,
  })
}

export function fetchMonitorHistory(query: MonitorHistoryQuery): Promise<MonitorHistoryPage> {
  return invokeCommand<'monitor_history', MonitorHistoryPage>('monitor_history', { query })
}
