// The positions as the store reaches them: one object over the commands, so a test can give the
// store another one.
import type { ResponseOptions } from '@/api'
import type { TraderPositionSnapshot } from '@/shared/events.generated'
import { fetchTraderPositionSnapshot } from './trader_position_cm'

export interface TraderPositionServiceApi {
  /** The snapshot; with `silent`, a refusal is not shown (the caller says it its own way). */
  loadSnapshot(options?: ResponseOptions): Promise<TraderPositionSnapshot>
}

export const TraderPositionService: TraderPositionServiceApi = {
  loadSnapshot: (options) => fetchTraderPositionSnapshot(options),
}
