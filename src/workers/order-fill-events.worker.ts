// The order-and-fill module web worker: messages in and out around the buffer of
// order-fill-event-worker-core.
import { createOrderFillWorkerBuffer } from './order-fill-event-worker-core'
import {
  BATCH_MESSAGE_OF,
  kindOfEventMessage,
  type OrderFillToWorker,
} from './order-fill-event-worker-protocol'

const buffer = createOrderFillWorkerBuffer((kind, payload) => {
  self.postMessage({ type: BATCH_MESSAGE_OF[kind], payload })
})

self.addEventListener('message', (event: MessageEvent<OrderFillToWorker>) => {
  const kind = kindOfEventMessage(event.data?.type)
  if (kind !== undefined) buffer.push(kind, event.data.payload as never)
})
