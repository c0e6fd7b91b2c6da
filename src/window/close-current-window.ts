import { invoke, shellBridge } from '@/shell'

/**
 * A page closes its own window through the shell, which destroys it as the program's closes do;
 * the browser's own window.close() only applies outside the desktop program.
 */
export async function closeCurrentWindow(): Promise<void> {
  if (shellBridge() === undefined) {
    window.close()
    return
  }
  await invoke('plugin:window|close')
}
