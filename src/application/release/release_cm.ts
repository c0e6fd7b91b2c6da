// The updater's commands as the page invokes them: the signed update check and the offered update's
// handle, release manifests, the runtime snapshot, the updater's own log, and the back end's stop
// and restart around an install. The log never fails the update flow: a failed append shows the
// standard notice and is passed on for the flow to note and go on.

import { invokeCommand } from '@/api'
import { createShellChannel, invoke } from '@/shell'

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

/** The runtime snapshot; `silent` leaves a failure unshown (the update flow only warns of it). */
export function getUpdateRuntimeDiagnostics(
  options: { silent?: boolean } = {},
): Promise<UpdateRuntimeDiagnostics> {
  return invokeCommand<'get_update_runtime_diagnostics', UpdateRuntimeDiagnostics>(
    'get_update_runtime_diagnostics',
    {},
    { silent: options.silent },
  )
}

/** Appends one phase to "updater.log"; resolves to the log file's path. */
export function appendUpdateRuntimeLog(
  phase: string,
  payload: Record<string, unknown>,
  options: { silent?: boolean } = {},
): Promise<string> {
  return invokeCommand<'append_update_runtime_log', string>(
    'append_update_runtime_log',
    { phase, payload },
    { silent: options.silent },
  )
}

/** What the back end offers of a signed update: the shell holds the update under `rid`. */
export interface SignedUpdateMetadata {
  rid: number
  currentVersion: string
  version: string
  date?: string | null
  body?: string | null
}

/** The updater plug-in's progress records of a package download. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/**
 * The page's handle of an offered update: the shell's updater plug-in downloads and verifies the
 * package, installs it, and releases the update (and its package) on close.
 */
export class AppUpdate {
  readonly rid: number
  readonly currentVersion: string
  readonly version: string
  readonly date?: string
  readonly body?: string
  readonly rawJson: Record<string, unknown> = {}

  constructor(metadata: SignedUpdateMetadata) {
    this.rid = metadata.rid
    this.currentVersion = metadata.currentVersion
    this.version = metadata.version
    if (metadata.date != null) this.date = metadata.date
    if (metadata.body != null) this.body = metadata.body
  }

  async download(
    onEvent?: (event: UpdateDownloadEvent) => void,
    options: { timeout?: number } = {},
  ): Promise<void> {
    const channel = createShellChannel((payload) => onEvent?.(payload as UpdateDownloadEvent))
    const download = invoke<null>('plugin:updater|download', {
      rid: this.rid,
      onEvent: channel,
    })
    let timer: ReturnType<typeof setTimeout> | undefined
    try {
      if (options.timeout === undefined) {
        await download
      } else {
        await Promise.race([
          download,
          new Promise<never>((_, reject) => {
            timer = setTimeout(
              () => reject(new Error(`update download timed out after ${options.timeout} ms`)),
              options.timeout,
            )
          }),
        ])
      }
    } finally {
      if (timer !== undefined) clearTimeout(timer)
      channel?.close()
    }
  }

  async install(): Promise<void> {
    await invoke<null>('plugin:updater|install', { rid: this.rid })
  }

  async close(): Promise<void> {
    await invoke<null>('plugin:resources|close', { rid: this.rid })
  }
}

/** The offered update, or null; the check's failures reach the caller without a notification. */
export async function checkSignedUpdate(options: { timeout: number }): Promise<AppUpdate | null> {
  const metadata = await invokeCommand<'check_signed_update', SignedUpdateMetadata | null>(
    'check_signed_update',
    { timeoutMs: options.timeout },
    { silent: true },
  )
  return metadata === null || metadata === undefined ? null : new AppUpdate(metadata)
}

/** A trusted release manifest's text. */
export function fetchReleaseJson(url: string): Promise<string> {
  return invokeCommand<'fetch_release_json', string>('fetch_release_json', { url })
}

/** The back end stops its workers and server and writes its files, or the program ends. */
export async function prepareUpdateInstall(): Promise<void> {
  await invokeCommand<'prepare_update_install', null>('prepare_update_install')
}

/** The windows go away and the program restarts. */
export async function requestUpdateRestart(): Promise<void> {
  await invokeCommand<'request_update_restart', null>('request_update_restart')
}
