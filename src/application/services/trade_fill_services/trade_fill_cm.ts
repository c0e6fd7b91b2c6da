// The fill commands as the page calls them; a refusal is shown and thrown.
import { invokeCommand, type ResponseOptions } from '@/api'
import type { TradeFillSnapshot } from '@/shared/events.generated'

export function fetchTradeFillSnapshot(options: ResponseOptions = {}): Promise<TradeFillSnapshot> {
  return invokeCommand<'trade_fill_snapshot', TradeFillSnapshot>('trade_fill_snapshot', {}, options)
}
