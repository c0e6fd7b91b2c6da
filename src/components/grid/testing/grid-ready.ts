// The grid of a mounted panel once it is ready, for the grid panels' tests.
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import type { GridApi } from 'ag-grid-community'
import { expect, vi } from 'vitest'
import BaseAgGrid from '@/components/grid/BaseAgGrid.vue'

/**
 * Waits until the panel's grid has announced itself ready, and answers its API. The grid starts
 * on its own time, which a busy machine stretches: the wait allows 20 s.
 */
export async function readyGridApi<Row>(panel: VueWrapper): Promise<GridApi<Row>> {
  const grid = panel.findComponent(BaseAgGrid)
  await vi.waitFor(() => expect(grid.emitted('grid-ready')).toBeTruthy(), { timeout: 20_000 })
  await flushPromises()
  return grid.emitted('grid-ready')![0]![0] as GridApi<Row>
}
