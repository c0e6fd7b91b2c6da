// The position commands as the page calls them; a refusal is shown and thrown.
import { invokeCommand, type ResponseOptions } from '@/api'
import type { TraderPositionSnapshot } from '@/shared/events.generated'

export function fetchTraderPositionSnapshot(
  options: ResponseOptions = {},
): Promise<TraderPositionSnapshot> {
  return invokeCommand<'trader_position_snapshot', TraderPositionSnapshot>(
    'trader_position_snapshot',
    {},
    options,
  )
}
