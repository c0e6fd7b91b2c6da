import { describe, expect, it } from 'vitest'
import type { MonitorHistoryPage, MonitorHistoryQuery } from '@/shared/events.generated'
import { createMonitorHistoryPaging } from './monitor-history-paging'
import { alert, valueRule } from './testing/monitor-fixtures'

interface Asked {
  query: MonitorHistoryQuery
  answer: (page: MonitorHistoryPage) => void
  refuse: (error: unknown) => void
}

function scripted() {
  const asked: Asked[] = []
  const read = (query: MonitorHistoryQuery) =>
    new Promise<MonitorHistoryPage>((answer, refuse) => asked.push({ query, answer, refuse }))
  return { asked, paging: createMonitorHistoryPaging(read) }
}

const page = (cursor: string | null, count = 1): MonitorHistoryPage => ({
  alerts: Array.from({ length: count }, () => alert(valueRule('a'))),
  nextCursor: cursor,
})

describe('alert history paging', () => {
  it('steps older by the cursors and replaces the rest of the list after going newer', async () => {
    const { asked, paging } = scripted()
    const step = async (move: () => Promise<void>, answer: MonitorHistoryPage) => {
      const done = move()
      asked.at(-1)!.answer(answer)
      await done
    }
    await step(() => paging.restart(null), page('c1'))
    await step(() => paging.older(), page('c2'))
    await step(() => paging.older(), page('c3'))
    expect(paging.state.cursors).toEqual([null, 'c1', 'c2'])
    await step(() => paging.newer(), page('c2-again'))
    expect(paging.state.page).toBe(1)
    await step(() => paging.older(), page(null))
    expect(paging.state.cursors).toEqual([null, 'c1', 'c2-again'])
    expect(asked.map((a) => a.query.before)).toEqual([null, 'c1', 'c2', 'c1', 'c2-again'])
    expect(paging.canOlder()).toBe(false)
  })

  it('drops a page that answers after the filter changed', async () => {
    const { asked, paging } = scripted()
    void paging.restart('CME\\ES\\202612')
    void paging.restart('CME\\NQ\\202612')
    const late = page('stale', 3)
    asked[1]!.answer(page(null, 1))
    asked[0]!.answer(late)
    await Promise.resolve()
    await Promise.resolve()
    expect(asked.map((a) => a.query.contractId)).toEqual(['CME\\ES\\202612', 'CME\\NQ\\202612'])
    expect(paging.state.alerts).toHaveLength(1)
    expect(paging.state.nextCursor).toBeNull()
    expect(paging.state.loading).toBe(false)
  })

  it('keeps its rows after a failed load and loads nothing once disposed', async () => {
    const { asked, paging } = scripted()
    const first = paging.restart(null)
    asked[0]!.answer(page(null, 2))
    await first
    const again = paging.reload()
    asked[1]!.refuse(new Error('MN0004'))
    await again
    expect(paging.state.failed).toBe(true)
    expect(paging.state.alerts).toHaveLength(2)
    paging.dispose()
    await paging.reload()
    expect(asked).toHaveLength(2)
  })
})
