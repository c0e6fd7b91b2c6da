// Saving a file the page made where the user chooses, and back-end downloads. One save of this
// window at a time, from its admission to the command's answer (the dialog and the write
// included): a second one asked meanwhile is answered null at once, as a cancel is. `isSaving`
// is the window's own; a grid's menu reads it when it opens.
import { readonly, ref } from 'vue'
import {
  downloadFile,
  saveFile,
  type FileDownloadProgress,
  type FileDownloadRequest,
  type SaveFileFormat,
} from './file_cm'

const saving = ref(false)

async function save(
  fileName: string,
  data: Blob | Uint8Array | string,
  format: SaveFileFormat = 'raw',
): Promise<string | null> {
  if (saving.value) return null
  saving.value = true
  try {
    // A blob goes as it is: the shell's bridge reads it a piece at a time as it sends it, so a
    // workbook of a hundred megabytes is not copied whole into the page's memory once more.
    const body = typeof data === 'string' ? new TextEncoder().encode(data) : data
    return await saveFile(fileName, body, format)
  } finally {
    saving.value = false
  }
}

function download(
  request: FileDownloadRequest,
  onProgress?: (progress: FileDownloadProgress) => void,
): Promise<string> {
  return downloadFile(request, onProgress)
}

export const FileService = {
  save,
  download,
  /** Whether a save of this window is pending. */
  isSaving: readonly(saving),
}
