// The exit confirmation of the Main window: the back end refuses the first close of Main and asks
// its page instead ("frontend:window:close-requested"); the user's Exit sends the confirmation
// back, which starts the program's orderly shut-down. Only the page of the window labelled "main"
// listens, and only one question is open at a time: a close request while it is open is the same
// question.

import { ElMessageBox } from 'element-plus'
import 'element-plus/theme-chalk/el-message-box.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-overlay.css'
import { invokeCommand } from '@/api'
import { i18n } from '@/i18n'
import type { FrontendEvent } from '@/shared/events.generated'
import { currentWindowLabel, listen } from '@/shell'

export const CLOSE_REQUESTED_TOPIC = 'frontend:window:close-requested'

/** The texts of the question, in the window's language. */
export interface ExitConfirmationTexts {
  title: string
  message: string
  confirm: string
  cancel: string
}

/** Asks the user; true when Exit was chosen. */
export type ExitConfirmDialog = (texts: ExitConfirmationTexts) => Promise<boolean>

export const elementExitDialog: ExitConfirmDialog = async (texts) => {
  try {
    await ElMessageBox.confirm(texts.message, texts.title, {
      confirmButtonText: texts.confirm,
      cancelButtonText: texts.cancel,
      type: 'warning',
      dangerouslyUseHTMLString: false,
      // Closing the question some other way is a Cancel, never an Exit.
      distinguishCancelAndClose: false,
    })
    return true
  } catch {
    return false
  }
}

export function exitConfirmationTexts(): ExitConfirmationTexts {
  const t = i18n.global.t
  return {
    title: t('exitConfirmation.title'),
    message: t('exitConfirmation.message'),
    confirm: t('exitConfirmation.confirm'),
    cancel: t('exitConfirmation.cancel'),
  }
}

/**
 * Installs the listener when this page is Main's; returns the function that removes it, or
 * undefined when nothing was installed.
 */
export function installExitConfirmation(
  dialog: ExitConfirmDialog = elementExitDialog,
): (() => void) | undefined {
  if (currentWindowLabel() !== 'main') return undefined
  let asking = false
  return listen<FrontendEvent>(CLOSE_REQUESTED_TOPIC, (event) => {
    if (event.payload?.kind !== 'main-window-close-requested' || asking) return
    asking = true
    void dialog(exitConfirmationTexts())
      .then(async (exit) => {
        // The back end decides whether an exit can start; its answer changes nothing here.
        if (exit) await invokeCommand('confirm_main_window_close', {}, { silent: true })
      })
      .catch((failure: unknown) => console.error('[shell] exit confirmation failed', failure))
      .finally(() => {
        asking = false
      })
  })
}
