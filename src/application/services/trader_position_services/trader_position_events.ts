// The numbered position batches, through the window's worker pipeline.
import {
  positionEventWorkerClient,
  type PositionEventsHandler,
} from '@/workers/position-event-worker-client'

export function listenTraderPositionsBatch(handler: PositionEventsHandler): Promise<() => void> {
  return positionEventWorkerClient().subscribePositionsBatch(handler)
}
