// A price record of one contract for the payoff tests: the fields the strip reads set, the rest
// empty.
import type { MarketDataPrice } from '@/shared/events.generated'

export function priceTick(over: Partial<MarketDataPrice> = {}): MarketDataPrice {
  return {
    contract_id: 'SHFE\\ag\\202606',
    last_price: 102,
    change: 0,
    volume: 12345,
    last_vol: 1,
    bid_price: 101.5,
    offer_price: 102.5,
    bid_volume: 1,
    offer_volume: 1,
    open: 98,
    close: null,
    high: null,
    low: null,
    limit_up: null,
    limit_down: null,
    prev_settlement: 100,
    settlement: null,
    open_interest: 0,
    trading_day: null,
    timestamp: null,
    instrument_status: null,
    ...over,
  }
}
