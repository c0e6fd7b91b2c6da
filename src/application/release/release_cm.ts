// The updater's commands as the page invokes them: the runtime snapshot and the updater's own log.
// The log never fails the update flow: a failed append shows the standard notice and is passed on
// for the flow to note and go on.

import { invokeCommand } from '@/api'

/** Where and how the program runs; the paths are texts with U+FFFD where they were not UTF-8. */
export interface UpdateRuntimeDiagnostics {
  platform: string
  currentExe: string | null
  appBundlePath: string | null
  installParentPath: string | null
  resourceDir: string | null
  isAppTranslocated: boolean
  appBundleQuarantine: string
  executableQuarantine: string
}

export function getUpdateRuntimeDiagnostics(): Promise<UpdateRuntimeDiagnostics> {
  return invokeCommand<'get_update_runtime_diagnostics', UpdateRuntimeDiagnostics>(
    'get_update_runtime_diagnostics',
    {},
  )
}

/** Appends one phase to "updater.log"; resolves to the log file's path. */
export function appendUpdateRuntimeLog(
  phase: string,
  payload: Record<string, unknown>,
): Promise<string> {
  return invokeCommand<'append_update_runtime_log', string>('append_update_runtime_log', {
    phase,
    payload,
  })
}
