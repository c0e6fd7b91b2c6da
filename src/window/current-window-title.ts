import { invoke, shellBridge } from '@/shell'

/**
 * Titles the page's own window through the shell, as its title bar and the workspace's saved
 * windows show it; outside the desktop program, the document's title. A refusal is only logged:
 * the window keeps the title it had.
 */
export async function setCurrentWindowTitle(title: string): Promise<void> {
  if (shellBridge() === undefined) {
    document.title = title
    return
  }
  try {
    await invoke('plugin:window|set_title', { value: title })
  } catch (failure) {
    console.warn('[Window] the window title was not set', failure)
  }
}
