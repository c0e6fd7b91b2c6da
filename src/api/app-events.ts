// The page's way to follow the back end's pushes: `listenAppEvent` listens to a topic and hands each
// event's payload on, after taking in the latency record of the trading events that carry one
// (prices, depth, Greeks, surface batches, fills and their normalized forms, orders): its stamps
// as big integers and the time the page received it. The shell hands every listener of a topic
// the same payload, so a second listener finds the record taken in and leaves it as it is.
import { listen } from '@/shell'
import { isReceived, receiveLatency, type PageLatency } from './pipeline-latency'

type Carrier = { latency?: PageLatency } | null | undefined

// Where each kind of event holds its latency record.
function latencyOf(event: Record<string, unknown>): PageLatency | undefined {
  let carrier: Carrier
  switch (event.kind) {
    case 'trade-md-price-update':
      carrier = event.mdp as Carrier
      break
    case 'trade-md-dom-price-update':
      carrier = event.dom as Carrier
      break
    case 'trade-md-greeks-update':
      carrier = event.greeks as Carrier
      break
    case 'trade-md-surface-batch-update':
      carrier = event.batch as Carrier
      break
    case 'trade-fill-update':
    case 'trade-fill-normalization-update':
      carrier = (event.fill as { fill?: Carrier } | null | undefined)?.fill
      break
    case 'trade-order-update':
      carrier = (event.order as { order?: Carrier } | null | undefined)?.order
      break
    default:
      return undefined
  }
  const latency = carrier?.latency
  return typeof latency === 'object' && latency !== null ? latency : undefined
}

/** Takes in the latency record of an event as it arrives (see above); any other event is left. */
export function stampReceivedEvent(payload: unknown): void {
  if (typeof payload !== 'object' || payload === null) return
  const latency = latencyOf(payload as Record<string, unknown>)
  if (latency !== undefined && !isReceived(latency)) receiveLatency(latency, Date.now())
}

/**
 * Calls `handler` with the payload of each event pushed on `topic`, its latency record taken in
 * first; the returned function stops. Undefined when the page runs outside the desktop program.
 */
export function listenAppEvent<T = unknown>(
  topic: string,
  handler: (payload: T) => void,
): (() => void) | undefined {
  return listen<T>(topic, ({ payload }) => {
    stampReceivedEvent(payload)
    handler(payload)
  })
}
