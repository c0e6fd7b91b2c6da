// Saving a file the page made where the user chooses: the bytes go to the back end's `save_file`,
// which asks for the place and writes the file whole. One save of this window at a time: a second
// one asked while the first still runs is answered null at once, as a cancel is.
import { invokeCommand } from '@/api'

let saving = false

async function save(fileName: string, bytes: Uint8Array | string): Promise<string | null> {
  if (saving) return null
  saving = true
  try {
    const body = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes
    const path = await invokeCommand<'save_file', string | null>('save_file', body, {
      // The caller shows a failure its own way.
      silent: true,
      headers: { 'x-file-name': encodeURIComponent(fileName), 'x-file-format': 'raw' },
    })
    return typeof path === 'string' ? path : null
  } finally {
    saving = false
  }
}

export const FileService = { save }
