// The file commands as the page invokes them: a file's bytes handed to the back end's save dialog,
// and a back-end download followed by its progress events.
import { invokeCommand, type CommandName } from '@/api'
import { listen } from '@/shell'

export type SaveFileFormat = 'raw' | 'xlsx'

/** The progress of a back-end download, as the back end writes it. */
export interface FileDownloadProgress {
  transferId: string
  downloadedBytes: number
  contentLength: number | null
  percentage: number | null
  targetPath: string
}

export interface FileDownloadRequest {
  command: CommandName
  args: Record<string, unknown>
  progressEvent: string
}

/**
 * The path the file was saved at, or null when the user cancelled. A failure reaches the caller
 * unchanged and unshown: the caller tells the user its own way.
 */
export async function saveFile(
  fileName: string,
  bytes: Uint8Array | Blob,
  format: SaveFileFormat = 'raw',
): Promise<string | null> {
  const path = await invokeCommand<'save_file', string | null>('save_file', bytes, {
    silent: true,
    headers: { 'x-file-name': encodeURIComponent(fileName), 'x-file-format': format },
  })
  return typeof path === 'string' ? path : null
}

/**
 * Runs a download command under a fresh transfer id; `onProgress` gets only that transfer's
 * progress, until the command has answered. Failures are shown.
 */
export async function downloadFile(
  request: FileDownloadRequest,
  onProgress?: (progress: FileDownloadProgress) => void,
): Promise<string> {
  const transferId = crypto.randomUUID()
  const stop =
    onProgress === undefined
      ? undefined
      : listen<FileDownloadProgress>(request.progressEvent, (event) => {
          if (event.payload?.transferId === transferId) onProgress(event.payload)
        })
  try {
    return await invokeCommand<CommandName, string>(
      request.command,
      // The command table checks the names of each caller's own command.
      { ...request.args, transferId } as never,
    )
  } finally {
    stop?.()
  }
}
