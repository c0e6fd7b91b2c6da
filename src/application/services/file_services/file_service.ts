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

async function blobBytes(data: Blob): Promise<Uint8Array> {
  if (typeof data.arrayBuffer === 'function') return new Uint8Array(await data.arrayBuffer())
  // Where a blob cannot give its bytes itself (older DOM implementations).
  return new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer))
    reader.onerror = () => reject(reader.error)
    reader.readAsArrayBuffer(data)
  })
}

async function save(
  fileName: string,
  data: Blob | Uint8Array | string,
  format: SaveFileFormat = 'raw',
): Promise<string | null> {
  if (saving.value) return null
  saving.value = true
  try {
    // Texts and bytes go out at once; only a blob is read first.
    const bytes =
      typeof data === 'string'
        ? new TextEncoder().encode(data)
        : data instanceof Uint8Array
          ? data
          : await blobBytes(data)
    return await saveFile(fileName, bytes, format)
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
