// The exit confirmation of the Main window: the back end refuses the first close of Main and asks
// its page instead ("frontend:window:close-requested"); the user's Exit sends the confirmation
// back, which starts the program's orderly shut-down. Only the page of the window labelled "main"
// listens, and only one question is open at a time: a close request while it is open is the same
// question.

import { invokeCommand } from '@/api'
import { i18n } from '@/i18n'
import type { FrontendEvent } from '@/shared/events.generated'
import { currentWindowLabel, listen } from '@/shell'
import {
  activeCloseActionConfirmRequest,
  requestCloseActionConfirm,
  settleCloseActionConfirm,
} from '@/window/shell/close-action-confirm'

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

/**
 * The window's one close confirmation: a tab's or group's question open when exit asks is
 * answered "no", and the exit question closed any way but Exit is a Cancel.
 */
export const sharedExitDialog: ExitConfirmDialog = (texts) =>
  requestCloseActionConfirm(texts.title, texts.message, texts.confirm, texts.cancel)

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
  dialog: ExitConfirmDialog = sharedExitDialog,
): (() => void) | undefined {
  if (currentWindowLabel() !== 'main') return undefined
  let asking = false
  let own: unknown = null
  const stop = listen<FrontendEvent>(CLOSE_REQUESTED_TOPIC, (event) => {
    if (event.payload?.kind !== 'main-window-close-requested' || asking) return
    asking = true
    const asked = dialog(exitConfirmationTexts())
    own = activeCloseActionConfirmRequest.value
    void asked
      .then(async (exit) => {
        // The back end decides whether an exit can start; its answer changes nothing here.
        if (exit) await invokeCommand('confirm_main_window_close', {}, { silent: true })
      })
      .catch((failure: unknown) => console.error('[shell] exit confirmation failed', failure))
      .finally(() => {
        asking = false
        own = null
      })
  })
  if (stop === undefined) return undefined
  return () => {
    stop()
    // Gone with the listener: its own question, if still open, is answered "no".
    if (own !== null && activeCloseActionConfirmRequest.value === own)
      settleCloseActionConfirm(false)
  }
}
