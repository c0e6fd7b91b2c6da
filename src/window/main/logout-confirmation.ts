// The logout of Main's user menu. A logout saves the workspace and closes every window, so it is
// asked first; only Logout starts it. One logout at a time: while the question is open or the
// command has not answered, another choice of the entry does nothing. A refused logout (already
// under way, or Main could not be asked to close) is shown by the command layer and the entry is
// offered again; a started one ends with this page's window closed.

import { h } from 'vue'
import { ElMessageBox } from 'element-plus'
import 'element-plus/theme-chalk/el-message-box.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-overlay.css'
import { SessionService } from '@/application/auth'
import { i18n } from '@/i18n'

/** The texts of the question, in the window's language. */
export interface LogoutConfirmationTexts {
  title: string
  message: string
  question: string
  confirm: string
  cancel: string
}

/** Asks the user; true when Logout was chosen. */
export type LogoutConfirmDialog = (texts: LogoutConfirmationTexts) => Promise<boolean>

export const elementLogoutDialog: LogoutConfirmDialog = async (texts) => {
  try {
    // Two lines as nodes, never as an HTML string.
    await ElMessageBox.confirm(
      h('div', [h('p', texts.message), h('p', texts.question)]),
      texts.title,
      {
        confirmButtonText: texts.confirm,
        cancelButtonText: texts.cancel,
        type: 'warning',
        // Closing the question some other way is a cancel, never a logout.
        distinguishCancelAndClose: false,
      },
    )
    return true
  } catch {
    return false
  }
}

export function logoutConfirmationTexts(): LogoutConfirmationTexts {
  const t = i18n.global.t
  return {
    title: t('logoutConfirmation.title'),
    message: t('logoutConfirmation.message'),
    question: t('logoutConfirmation.question'),
    confirm: t('logoutConfirmation.confirm'),
    cancel: t('logoutConfirmation.cancel'),
  }
}

export interface LogoutRequestDeps {
  dialog: LogoutConfirmDialog
  logout: () => Promise<string>
}

/**
 * The user's logout: asks, then starts it. Resolves true when the back end started the logout,
 * false when the user cancelled, it was refused, or one was already being asked or sent.
 */
export function createLogoutRequest(
  deps: LogoutRequestDeps = { dialog: elementLogoutDialog, logout: () => SessionService.logout() },
): () => Promise<boolean> {
  let busy = false
  return async () => {
    if (busy) return false
    busy = true
    let started = false
    try {
      if (!(await deps.dialog(logoutConfirmationTexts()))) return false
      await deps.logout()
      started = true
      return true
    } catch {
      // Shown to the user by the command layer already.
      return false
    } finally {
      // A started logout closes this window; it is never offered again meanwhile.
      busy = started
    }
  }
}
