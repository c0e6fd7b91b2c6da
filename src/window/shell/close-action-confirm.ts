// The one close confirmation of a window: closing a dock tab or group asks first while the
// setting says so, and Main's exit question is the same request, so at most one such dialog is
// open per window. A newer request answers the open one with false.
import { getActivePinia } from 'pinia'
import { shallowRef } from 'vue'
import { readAppSettingsBootstrap } from '@/bootstrap/window'
import { i18n } from '@/i18n'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'

export interface CloseActionConfirmRequest {
  title: string
  content: string
  positiveText: string
  negativeText: string
  resolve: (confirmed: boolean) => void
}

/** The open request of this page; null while no dialog is open. */
export const activeCloseActionConfirmRequest = shallowRef<CloseActionConfirmRequest | null>(null)

export function settleCloseActionConfirm(confirmed: boolean): void {
  const open = activeCloseActionConfirmRequest.value
  if (open === null) return
  activeCloseActionConfirmRequest.value = null
  open.resolve(confirmed)
}

export function requestCloseActionConfirm(
  title: string,
  content: string,
  positiveText: string,
  negativeText: string,
): Promise<boolean> {
  settleCloseActionConfirm(false)
  return new Promise<boolean>((resolve) => {
    let settled = false
    activeCloseActionConfirmRequest.value = {
      title,
      content,
      positiveText,
      negativeText,
      resolve: (confirmed) => {
        if (settled) return
        settled = true
        resolve(confirmed)
      },
    }
  })
}

export const closeActionConfirmService = { requestCloseActionConfirm, settleCloseActionConfirm }

export type CloseActionTarget = 'panel' | 'group'

/** The setting: the store's where a store exists, else the injected value, else on. */
function confirmationWanted(): boolean {
  if (getActivePinia()) return useAppSettingsStore().confirmCloseActions
  const injected = readAppSettingsBootstrap()?.confirmCloseActions
  return typeof injected === 'boolean' ? injected : true
}

export function useCloseActionConfirm() {
  async function confirmCloseAction(
    target: CloseActionTarget,
    action: () => void | Promise<void>,
  ): Promise<void> {
    if (!confirmationWanted()) {
      await action()
      return
    }
    const t = i18n.global.t
    const confirmed = await requestCloseActionConfirm(
      t(target === 'panel' ? 'closeConfirm.panelTitle' : 'closeConfirm.groupTitle'),
      t(target === 'panel' ? 'closeConfirm.panelContent' : 'closeConfirm.groupContent'),
      t(target === 'panel' ? 'closeConfirm.closePanel' : 'common.actions.closeGroup'),
      t('common.actions.cancel'),
    )
    if (confirmed) await action()
  }
  return { confirmCloseAction }
}
