export { SessionService } from './session-service'
export type { SessionServiceApi } from './session-service'
export type { StartupProgressHandler } from './session-commands'
