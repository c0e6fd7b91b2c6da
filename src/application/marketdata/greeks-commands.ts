// The Greeks and surface subscription commands as the page invokes them. Each answers "success"
// or throws the back end's refusal; the panels log their own failures, so none of these shows a
// notification.

import { invokeCommand } from '@/api'
import type {
  MarketDataSourceIdDto,
  MarketDataSubRequestDto,
  MarketDataSurfaceSubRequestDto,
} from '@/shared/events.generated'

const silent = { silent: true }

export function mdGreeksSubscribeSymbols(dto: MarketDataSubRequestDto): Promise<string> {
  return invokeCommand<'md_greeks_subscribe_symbols', string>(
    'md_greeks_subscribe_symbols',
    { dto },
    silent,
  )
}

export function mdGreeksUnsubscribeSymbols(dto: MarketDataSubRequestDto): Promise<string> {
  return invokeCommand<'md_greeks_unsubscribe_symbols', string>(
    'md_greeks_unsubscribe_symbols',
    { dto },
    silent,
  )
}

export function mdGreeksSetVisibility(
  dto: MarketDataSourceIdDto,
  visible: boolean,
): Promise<string> {
  return invokeCommand<'md_greeks_set_visibility', string>(
    'md_greeks_set_visibility',
    { dto, visible },
    silent,
  )
}

export function mdSurfaceSetVisibility(
  dto: MarketDataSourceIdDto,
  visible: boolean,
): Promise<string> {
  return invokeCommand<'md_surface_set_visibility', string>(
    'md_surface_set_visibility',
    { dto, visible },
    silent,
  )
}

export function mdSurfaceSubscribeSymbols(dto: MarketDataSurfaceSubRequestDto): Promise<string> {
  return invokeCommand<'md_surface_subscribe_symbols', string>(
    'md_surface_subscribe_symbols',
    { dto },
    silent,
  )
}

export function mdSurfaceUnsubscribeSymbols(dto: MarketDataSurfaceSubRequestDto): Promise<string> {
  return invokeCommand<'md_surface_unsubscribe_symbols', string>(
    'md_surface_unsubscribe_symbols',
    { dto },
    silent,
  )
}
