// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { CLOSE_REQUESTED_TOPIC, installExitConfirmation } from '@/window/main/exit-confirmation'
import {
  activeCloseActionConfirmRequest,
  requestCloseActionConfirm,
  settleCloseActionConfirm,
  useCloseActionConfirm,
} from './close-action-confirm'

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(() => {
  setLocale('en')
  setActivePinia(createPinia())
})
afterEach(() => {
  settleCloseActionConfirm(false)
  removeFakeShellBridge()
  delete window.__APP_SETTINGS__
})

describe('the close confirmation', () => {
  it.each<[string, boolean, 'confirm' | 'cancel' | null, boolean]>([
    ['off: closes at once, without a dialog', false, null, true],
    ['on, Cancel: the tab stays', true, 'cancel', false],
    ['on, Close Tab: the tab closes', true, 'confirm', true],
  ])('%s', async (_, wanted, answer, closed) => {
    useAppSettingsStore().setConfirmCloseActions(wanted)
    const action = vi.fn()
    const done = useCloseActionConfirm().confirmCloseAction('panel', action)
    if (answer === null) expect(activeCloseActionConfirmRequest.value).toBeNull()
    else {
      expect(activeCloseActionConfirmRequest.value).toMatchObject({
        title: 'Confirm Tab Close',
        content: 'Close this tab?',
        positiveText: 'Close Tab',
        negativeText: 'Cancel',
      })
      settleCloseActionConfirm(answer === 'confirm')
    }
    await done
    expect(action).toHaveBeenCalledTimes(closed ? 1 : 0)
    expect(activeCloseActionConfirmRequest.value).toBeNull()
  })

  it('asks for a group in its own words, and takes the injected setting without a store', async () => {
    const group = vi.fn()
    const asked = useCloseActionConfirm().confirmCloseAction('group', group)
    expect(activeCloseActionConfirmRequest.value?.title).toBe('Confirm Group Close')
    expect(activeCloseActionConfirmRequest.value?.positiveText).toBe('Close Group')
    settleCloseActionConfirm(true)
    await asked
    expect(group).toHaveBeenCalledOnce()
  })

  it('answers an open request false when a second one comes; only the second stays', async () => {
    const first = requestCloseActionConfirm('one', 'first?', 'Yes', 'No')
    const second = requestCloseActionConfirm('two', 'second?', 'Yes', 'No')
    await expect(first).resolves.toBe(false)
    expect(activeCloseActionConfirmRequest.value?.title).toBe('two')
    settleCloseActionConfirm(true)
    await expect(second).resolves.toBe(true)
    settleCloseActionConfirm(true)
    expect(activeCloseActionConfirmRequest.value).toBeNull()
  })

  it('is the one open question with Main’s exit: a tab’s question is answered no when exit asks', async () => {
    const bridge = installFakeShellBridge()
    bridge.answer('confirm_main_window_close', () => true)
    const uninstall = installExitConfirmation()
    const action = vi.fn()
    const tab = useCloseActionConfirm().confirmCloseAction('panel', action)
    bridge.emit(CLOSE_REQUESTED_TOPIC, { kind: 'main-window-close-requested' })
    await tab
    expect(action).not.toHaveBeenCalled()
    expect(activeCloseActionConfirmRequest.value?.title).toBe('Confirm Exit')
    settleCloseActionConfirm(true)
    await flush()
    expect(bridge.commands.map((c) => c.cmd)).toEqual(['confirm_main_window_close'])

    // Asked again and the listener removed: its open question is answered no.
    bridge.emit(CLOSE_REQUESTED_TOPIC, { kind: 'main-window-close-requested' })
    expect(activeCloseActionConfirmRequest.value?.title).toBe('Confirm Exit')
    uninstall?.()
    await flush()
    expect(activeCloseActionConfirmRequest.value).toBeNull()
    expect(bridge.commands.map((c) => c.cmd)).toEqual(['confirm_main_window_close'])
  })
})
