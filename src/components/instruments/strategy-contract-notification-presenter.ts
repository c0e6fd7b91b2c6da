// The spreader builder's notifications: bottom right, at most five at a time (the oldest closes
// for a sixth); success and info close after three seconds, a warning stays until dismissed.
// Plain text only: a message may carry what a file or a broker said.
import { ElNotification } from 'element-plus'

export type StrategyNotificationKind = 'success' | 'info' | 'warning'

const MAX_SHOWN = 5
const AUTO_CLOSE_MS = 3000

const shown: Array<{ close(): void }> = []

export function showStrategyNotification(kind: StrategyNotificationKind, message: string): void {
  while (shown.length >= MAX_SHOWN) shown.shift()?.close()
  let handle: { close(): void } | undefined
  try {
    handle = ElNotification({
      type: kind,
      message,
      position: 'bottom-right',
      dangerouslyUseHTMLString: false,
      duration: kind === 'warning' ? 0 : AUTO_CLOSE_MS,
      showClose: true,
      onClose: () => {
        const at = handle === undefined ? -1 : shown.indexOf(handle)
        if (at >= 0) shown.splice(at, 1)
      },
    })
  } catch (failure) {
    console.error('[spreader] could not show a notification', failure, message)
    return
  }
  shown.push(handle)
}
