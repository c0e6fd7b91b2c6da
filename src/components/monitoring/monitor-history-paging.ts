// The alert history's paging: a list of cursors (null for the newest page), the page shown and
// the next cursor the back end gave. Every load takes a token and only the latest one's answer is
// shown, so a page asked for under an older filter or page never replaces a newer one; after
// `dispose` nothing loads and nothing answers.
import { reactive } from 'vue'
import type {
  MonitorAlert,
  MonitorHistoryPage,
  MonitorHistoryQuery,
} from '@/shared/events.generated'

export interface MonitorHistoryPagingState {
  cursors: (string | null)[]
  page: number
  nextCursor: string | null
  loading: boolean
  failed: boolean
  alerts: MonitorAlert[]
}

export interface MonitorHistoryPaging {
  readonly state: MonitorHistoryPagingState
  /** Back to the newest page under a new contract filter (none: every contract), then load. */
  restart(contract: string | null): Promise<void>
  /** The current page again. */
  reload(): Promise<void>
  older(): Promise<void>
  newer(): Promise<void>
  canOlder(): boolean
  canNewer(): boolean
  dispose(): void
}

export function createMonitorHistoryPaging(
  read: (query: MonitorHistoryQuery) => Promise<MonitorHistoryPage>,
): MonitorHistoryPaging {
  const state = reactive<MonitorHistoryPagingState>({
    cursors: [null],
    page: 0,
    nextCursor: null,
    loading: false,
    failed: false,
    alerts: [],
  })
  let contract: string | null = null
  let token = 0
  let disposed = false

  async function reload(): Promise<void> {
    if (disposed) return
    const own = ++token
    state.loading = true
    state.failed = false
    try {
      const page = await read({ before: state.cursors[state.page] ?? null, contractId: contract })
      if (own !== token || disposed) return
      state.alerts = page.alerts
      state.nextCursor = page.nextCursor
    } catch {
      // The command layer showed the refusal; the rows stay as they were.
      if (own === token && !disposed) state.failed = true
    } finally {
      if (own === token && !disposed) state.loading = false
    }
  }

  function restart(next: string | null): Promise<void> {
    contract = next === null || next.trim() === '' ? null : next
    state.cursors = [null]
    state.page = 0
    state.alerts = []
    state.nextCursor = null
    return reload()
  }

  const canOlder = () => state.nextCursor !== null && !state.loading
  const canNewer = () => state.page > 0 && !state.loading

  function older(): Promise<void> {
    if (!canOlder()) return Promise.resolve()
    state.cursors = [...state.cursors.slice(0, state.page + 1), state.nextCursor]
    state.page += 1
    return reload()
  }

  function newer(): Promise<void> {
    if (!canNewer()) return Promise.resolve()
    state.page -= 1
    return reload()
  }

  function dispose(): void {
    disposed = true
    token += 1
  }

  return { state, restart, reload, older, newer, canOlder, canNewer, dispose }
}
