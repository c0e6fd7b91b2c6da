// Main's page tells the user when a broker connection that was connected is lost (its broker went
// away, its worker ended, the local message server stopped): a warning notification naming the
// connection. It follows the connections while someone is signed in, so that it knows which of
// them were connected before the change.

import { watch } from 'vue'
import type { Pinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n } from '@/i18n'
import { currentWindowLabel } from '@/shell'
import type { BrokerConnectionRecord } from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'

/** How long a lost-connection notification stays before it closes by itself. */
export const CONNECTION_LOST_NOTIFICATION_MS = 10000

export function showConnectionLost(record: BrokerConnectionRecord): void {
  const t = i18n.global.t
  const name = record.display_name.trim() === '' ? record.connection_id : record.display_name
  ElNotification({
    type: 'warning',
    title: t('connections.lost.title'),
    // Plain text: the name is the user's own and is never read as HTML.
    message: t('connections.lost.message', { name }),
    dangerouslyUseHTMLString: false,
    duration: CONNECTION_LOST_NOTIFICATION_MS,
    showClose: true,
  })
}

/**
 * Installs the watch when this page is Main's (undefined elsewhere); the returned function ends
 * it.
 */
export function installConnectionLossNotices(pinia: Pinia): (() => void) | undefined {
  if (currentWindowLabel() !== 'main') return undefined
  const auth = useAuthStore(pinia)
  const brokers = useBrokerConnectionStore(pinia)
  const stopNotices = brokers.onConnectionLost(showConnectionLost)
  let stopFollowing: (() => void) | undefined
  const stopWatch = watch(
    () => auth.isAuthenticated,
    (signedIn) => {
      if (signedIn && stopFollowing === undefined) stopFollowing = brokers.follow()
      else if (!signedIn) {
        stopFollowing?.()
        stopFollowing = undefined
      }
    },
    { immediate: true },
  )
  return () => {
    stopWatch()
    stopFollowing?.()
    stopNotices()
  }
}
