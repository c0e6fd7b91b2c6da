// @vitest-environment jsdom
// The footer's update button over the store and a scripted command layer: one check for the page's
// badges and the four-hourly re-check they share, the dialog while an update is offered (and its
// refusal once a re-check replaced the offer), the download's progress, and what each state looks
// like.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import { resetAppUpdaterState } from '@/application/release/app_updater'
import {
  installFakeShellBridge,
  type FakeShellBridge,
  type FakeShellChannel,
} from '@/shell/testing/fake-shell-bridge'
import { AUTO_REFRESH_INTERVAL_MS, useAppUpdateStore } from '@/state/app-update/appUpdateStore'
import AppUpdateBadge from './AppUpdateBadge.vue'

const offer = (version: string, rid: number) => ({
  rid,
  currentVersion: '0.3.1',
  version,
  body: `notes ${version}`,
})

describe('the update button', () => {
  let bridge: FakeShellBridge
  const wrappers: VueWrapper[] = []

  const mountBadge = () => {
    const wrapper = mount(AppUpdateBadge, {
      props: { version: '0.3.1' },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    wrappers.push(wrapper)
    return wrapper
  }
  const badge = () => document.querySelector<HTMLButtonElement>('[data-test="app-update-badge"]')!
  const dialogText = () =>
    document.querySelector('[data-test="app-update-dialog-text"]')?.textContent ?? ''

  beforeEach(() => {
    setLocale('en')
    setActivePinia(createPinia())
    resetAppUpdaterState()
    bridge = installFakeShellBridge()
    bridge.answerRaw('plugin:app|version', () => '0.3.1')
    bridge.answerRaw('plugin:resources|close', () => null)
    bridge.markRaw('plugin:updater|download')
    bridge.answer('append_update_runtime_log', () => '/data/updater.log')
    bridge.answer('get_update_runtime_diagnostics', () => ({ platform: 'linux' }))
    for (const level of ['info', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterEach(() => {
    for (const wrapper of wrappers.splice(0)) wrapper.unmount()
    vi.useRealTimers()
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('checks once for the page, and re-checks every four hours while a badge is shown', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    bridge.answer('check_signed_update', () => null)
    const store = useAppUpdateStore()
    const first = mountBadge()
    mountBadge()
    await vi.waitFor(() => expect(store.status).toBe('upToDate'))
    expect(bridge.sent('check_signed_update')).toHaveLength(1)
    expect(store.refreshConsumerCount()).toBe(2)
    first.unmount()
    wrappers.splice(wrappers.indexOf(first), 1)
    expect(store.refreshConsumerCount()).toBe(1)
    vi.advanceTimersByTime(AUTO_REFRESH_INTERVAL_MS)
    await vi.waitFor(() => expect(bridge.sent('check_signed_update')).toHaveLength(2))
    expect(badge().getAttribute('aria-label')).toBe('Up to date')
    expect(badge().title).toBe('Up to date')
  })

  it('opens the dialog while an update is offered, and refuses an offer a re-check replaced', async () => {
    let rid = 0
    bridge.answer('check_signed_update', () => {
      rid += 1
      return offer(rid === 1 ? '0.3.2' : '0.3.3', rid)
    })
    const store = useAppUpdateStore()
    mountBadge()
    await vi.waitFor(() => expect(store.status).toBe('available'))
    expect(badge().textContent).toContain('Update v0.3.2')
    expect(badge().className).toContain('el-button--warning')

    badge().click()
    await flushPromises()
    expect(bridge.sent('check_signed_update')).toHaveLength(1)
    expect(dialogText()).toBe(
      'notes 0.3.2\n\nThe app will close and restart after the update is installed. Please save your work before continuing.',
    )
    expect(
      document
        .querySelector('[data-test="app-update-dialog"] [data-guide-id]')
        ?.getAttribute('data-guide-id'),
    ).toBe('app-shell/desktop-auto-update')

    // The four-hourly check, forced, replaces the offer the dialog was opened for.
    await store.checkForUpdate({ force: true })
    expect(store.availableVersion).toBe('0.3.3')
    document.querySelector<HTMLButtonElement>('[data-test="app-update-now"]')!.click()
    await flushPromises()
    expect(dialogText()).toBe('The available update changed. Close this dialog and check again.')
    expect(bridge.sent('plugin:updater|download')).toHaveLength(0)
  })

  it('follows the download: known then unknown length, then installing', async () => {
    bridge.answer('check_signed_update', () => offer('0.3.2', 1))
    const store = useAppUpdateStore()
    mountBadge()
    await vi.waitFor(() => expect(store.status).toBe('available'))
    badge().click()
    await flushPromises()
    document.querySelector<HTMLButtonElement>('[data-test="app-update-now"]')!.click()
    await vi.waitFor(() => expect(bridge.pending('plugin:updater|download')).toHaveLength(1))
    const channel = (
      bridge.pending('plugin:updater|download')[0]!.args as {
        onEvent: FakeShellChannel
      }
    ).onEvent
    const progressText = () =>
      document.querySelector('[data-test="app-update-progress-text"]')?.textContent
    const bar = () => document.querySelector('[data-test="app-update-progress"] .el-progress')!

    expect(progressText()).toBe('Preparing update...')
    channel.onmessage({ event: 'Started', data: { contentLength: 400 } })
    channel.onmessage({ event: 'Progress', data: { chunkLength: 100 } })
    await flushPromises()
    expect(progressText()).toBe('Downloading update... 25%')
    expect(bar().className).not.toContain('is-indeterminate')
    expect(bar().textContent).toContain('25%')

    channel.onmessage({ event: 'Started', data: {} })
    channel.onmessage({ event: 'Progress', data: { chunkLength: 100 } })
    await flushPromises()
    expect(progressText()).toBe('Downloading update...')
    expect(bar().textContent).not.toContain('%')

    channel.onmessage({ event: 'Finished' })
    await flushPromises()
    expect(progressText()).toBe('Installing update...')
    expect(badge().disabled).toBe(true)
  })

  it.each([
    [
      'a feed without this platform',
      () => {
        throw {
          errorMsg:
            'the platform `windows-x86_64` was not found in the response `platforms` object',
        }
      },
      'el-button--warning',
      'No signed update is published for this platform yet.',
      'Update warning',
    ],
    [
      'the generation boundary',
      () => {
        throw { errorCode: 'UPDATER_GENERATION_BLOCKED', errorKey: 'UPDATER_GENERATION_BLOCKED' }
      },
      'el-button--danger',
      'Halvo 0.3.00 and later cannot install releases below 0.3.00. Your installed version and settings have not changed.',
      'Update failed',
    ],
    [
      'a failed check',
      () => {
        throw { errorCode: 'UPDATER_RELEASE_FETCH_FAILED', errorMsg: 'dns error' }
      },
      'el-button--danger',
      'Update check failed. Check your network or contact support.',
      'Update failed',
    ],
  ])('shows %s', async (_name, answer, colour, hint, label) => {
    bridge.answer('check_signed_update', answer)
    const store = useAppUpdateStore()
    mountBadge()
    await vi.waitFor(() => expect(['warning', 'error']).toContain(store.status))
    expect(badge().className).toContain(colour)
    expect(badge().getAttribute('aria-label')).toBe(label)
    const tooltip = wrappers[0]!.findComponent({ name: 'ElTooltip' })
    expect(tooltip.props('content')).toBe(hint)
  })
})
