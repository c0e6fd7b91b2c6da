// @vitest-environment jsdom
// A dock tab's and a dock group's close buttons go through the window's one close confirmation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import {
  activeCloseActionConfirmRequest,
  settleCloseActionConfirm,
} from '@/window/shell/close-action-confirm'
import EditableTab from './EditableTab.vue'
import GroupHeaderActions from './GroupHeaderActions.vue'

beforeEach(() => {
  setLocale('en')
  setActivePinia(createPinia())
  installFakeShellBridge().answer('update_app_settings', () => ({
    settingsRevision: 1,
    settings: {},
  }))
})
afterEach(() => {
  settleCloseActionConfirm(false)
  removeFakeShellBridge()
})

function button(kind: 'tab' | 'group', close: () => void) {
  if (kind === 'tab') {
    const api = {
      title: 'Orders',
      close,
      setTitle: vi.fn(),
      onDidTitleChange: () => ({ dispose() {} }),
    }
    return mount(EditableTab, {
      props: { params: { api } as never },
      global: { plugins: [i18n] },
    }).find('.dock-tab-close')
  }
  return mount(GroupHeaderActions, {
    props: { params: { group: { api: { close } } } as never },
    global: { plugins: [i18n] },
  }).find('[data-test="dock-close-group"]')
}

describe('closing a dock tab or group', () => {
  it.each<['tab' | 'group', boolean, boolean | null, string | null, boolean]>([
    ['tab', false, null, null, true],
    ['tab', true, false, 'Confirm Tab Close', false],
    ['tab', true, true, 'Confirm Tab Close', true],
    ['group', false, null, null, true],
    ['group', true, false, 'Confirm Group Close', false],
    ['group', true, true, 'Confirm Group Close', true],
  ])('%s, confirmation %s, answered %s', async (kind, wanted, answer, title, closed) => {
    useAppSettingsStore().setConfirmCloseActions(wanted)
    const close = vi.fn()
    await button(kind, close).trigger('click')
    expect(activeCloseActionConfirmRequest.value?.title ?? null).toBe(title)
    if (answer !== null) settleCloseActionConfirm(answer)
    await flushPromises()
    expect(close).toHaveBeenCalledTimes(closed ? 1 : 0)
  })
})
