// The positions' module web worker: messages in and out around the buffer of
// position-event-worker-core.
import { createPositionEventWorkerBuffer } from './position-event-worker-core'
import {
  POSITION_BATCH_MESSAGE,
  type PositionBatchFromWorker,
  type PositionBatchToWorker,
} from './position-event-worker-protocol'

const buffer = createPositionEventWorkerBuffer((payload) => {
  const message: PositionBatchFromWorker = { type: POSITION_BATCH_MESSAGE, payload }
  self.postMessage(message)
})

self.addEventListener('message', (event: MessageEvent<PositionBatchToWorker>) => {
  if (event.data?.type === POSITION_BATCH_MESSAGE) buffer.push(event.data.payload)
})
