export { invokeCommand } from './invoke-command'
export type { CommandArgs, CommandName, InvokeCommandOptions } from './invoke-command'
export { handleApiResponse, API_RESPONSE_ERROR_PREFIX } from './handle-api-response'
export type { ResponseOptions } from './handle-api-response'
