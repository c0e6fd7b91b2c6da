// The monitoring commands as the page invokes them; the window's monitoring store is their one
// caller. Every refusal is shown as the localised notice and passed on.
import { invokeCommand } from './invoke-command'
import type {
  MonitorHistoryPage,
  MonitorHistoryQuery,
  MonitorMutation,
  MonitorSnapshot,
} from '@/shared/events.generated'

export function fetchMonitorSnapshot(): Promise<MonitorSnapshot> {
  return invokeCommand<'monitor_snapshot', MonitorSnapshot>('monitor_snapshot')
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
