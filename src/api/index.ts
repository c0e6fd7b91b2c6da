export { invokeCommand } from './invoke-command'
export type { CommandArgs, CommandName, InvokeCommandOptions } from './invoke-command'
export { handleApiResponse, API_RESPONSE_ERROR_PREFIX } from './handle-api-response'
export type { ResponseOptions } from './handle-api-response'
export { listenAppEvent, stampReceivedEvent } from './app-events'
export { retryDelayMs } from './retry-delay'
export {
  latencyHops,
  latencyTotal,
  markFrontendRendered,
  receiveLatency,
  type LatencyHops,
  type PageLatency,
} from './pipeline-latency'
