// The positions as the store reaches them: one object over the commands, so a test can give the
// store another one.
import type { TraderPositionSnapshot } from '@/shared/events.generated'
import { fetchTraderPositionSnapshot } from './trader_position_cm'

export interface TraderPositionServiceApi {
  loadSnapshot(): Promise<TraderPositionSnapshot>
}

export const TraderPositionService: TraderPositionServiceApi = {
  loadSnapshot: () => fetchTraderPositionSnapshot(),
}
