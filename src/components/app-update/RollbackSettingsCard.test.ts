// @vitest-environment jsdom
// The Recovery card over the store and a scripted command layer: no release to offer, one
// download at a time with its progress, a timed-out download that keeps the card locked until
// the user checked Downloads, and a release of another generation refused before any command.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import { RELEASE_BASE_URL, resetAppUpdaterState } from '@/application/release/app_updater'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { useAppUpdateStore } from '@/state/app-update/appUpdateStore'
import RollbackSettingsCard from './RollbackSettingsCard.vue'

const folder = `${RELEASE_BASE_URL}/halvo/v3/vkm-terminal/vesk/`
const entry = (version: string) => ({
  version,
  platforms: {
    'windows-x86_64': { url: `${folder}Ozmira%20Halvo_${version}_x64_en-US.msi`, signature: 's' },
  },
})

describe('the Recovery card', () => {
  let bridge: FakeShellBridge
  let wrapper: VueWrapper | undefined

  const q = (test: string) => document.querySelector<HTMLElement>(`[data-test="${test}"]`)
  const rollbackButton = () => q('rollback-start') as HTMLButtonElement

  async function mountCard(releases: unknown[]) {
    bridge.answer('fetch_release_json', () => JSON.stringify({ releases }))
    wrapper = mount(RollbackSettingsCard, { global: { plugins: [i18n] }, attachTo: document.body })
    await vi.waitFor(() => expect(q('rollback-status')?.textContent).not.toContain('Checking'))
  }

  async function confirmRollback() {
    rollbackButton().click()
    await flushPromises()
    q('rollback-confirm')!.click()
    await flushPromises()
  }

  beforeEach(() => {
    setLocale('en')
    setActivePinia(createPinia())
    resetAppUpdaterState()
    bridge = installFakeShellBridge()
    bridge.answerRaw('plugin:app|version', () => '0.3.9')
    bridge.answerRaw('plugin:app|name', () => 'Ozmira Halvo')
    for (const level of ['info', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('offers nothing without an older release', async () => {
    await mountCard([])
    expect(q('rollback-status')?.textContent?.trim()).toBe(
      'No rollback versions are published for this app variant.',
    )
    expect(rollbackButton().disabled).toBe(true)
  })

  it('downloads one release at a time and follows its progress', async () => {
    await mountCard([entry('0.3.5'), entry('0.3.4')])
    expect(q('rollback-status')?.textContent?.trim()).toBe('2 rollback versions are available.')
    await confirmRollback()
    const [call] = bridge.pending('download_rollback_installer')
    const { transferId, ...args } = call!.args as { transferId: string }
    expect(args).toEqual({ url: `${folder}Ozmira%20Halvo_0.3.5_x64_en-US.msi`, version: '0.3.5' })
    expect(rollbackButton().disabled).toBe(true)
    // A second start while it runs asks nothing.
    await expect(
      useAppUpdateStore().downloadRollbackRelease({ version: '0.3.4', url: 'x' }),
    ).resolves.toBeNull()

    const progress = (downloadedBytes: number, percentage: number | null) =>
      bridge.emit('rollback-download-progress', {
        transferId,
        downloadedBytes,
        contentLength: percentage === null ? null : 400,
        percentage,
        targetPath: '/home/u/Downloads/x.msi',
      })
    progress(100, null)
    bridge.emit('rollback-download-progress', { transferId: 'another', percentage: 90 })
    await flushPromises()
    expect(q('rollback-progress-text')?.textContent).toBe('Downloading rollback installer...')
    progress(200, 50)
    await flushPromises()
    expect(q('rollback-progress-text')?.textContent).toBe('Downloading rollback installer... 50%')

    call!.resolve('/home/u/Downloads/Ozmira Halvo_0.3.5_x64_en-US.msi')
    await flushPromises()
    expect(q('rollback-outcome')?.textContent?.trim()).toBe(
      'Installer saved to /home/u/Downloads/Ozmira Halvo_0.3.5_x64_en-US.msi.',
    )
    expect(bridge.listenerCount('rollback-download-progress')).toBe(0)
  })

  it('keeps the card locked after a timed-out download until Downloads was checked', async () => {
    await mountCard([entry('0.3.5')])
    await confirmRollback()
    bridge.pending('download_rollback_installer')[0]!.reject({
      errorCode: 'FL0002',
      errorKey: 'FL0002',
      errorMsg: 'Saving could not be confirmed. The file may still be saved.',
      errorAction: 'CHECK_EXPORT_LOCATION',
      errorFields: [],
    })
    await flushPromises()
    expect(q('rollback-outcome')?.textContent?.trim()).toBe(
      'The download for version 0.3.5 timed out. Its file may still appear. Check Downloads for version 0.3.5 before trying again.',
    )
    expect(rollbackButton().disabled).toBe(true)
    q('rollback-checked-downloads')!.click()
    await flushPromises()
    expect(rollbackButton().disabled).toBe(false)
    await confirmRollback()
    expect(bridge.sent('download_rollback_installer')).toHaveLength(2)
  })

  it('refuses a release below the generation before anything is sent', async () => {
    await mountCard([entry('0.3.5')])
    const store = useAppUpdateStore()
    await expect(
      store.downloadRollbackRelease({ version: '0.2.9', url: `${folder}x.msi` }),
    ).rejects.toMatchObject({ errorKey: 'UPDATER_GENERATION_BLOCKED' })
    expect(bridge.sent('download_rollback_installer')).toHaveLength(0)
    expect(bridge.listenerCount('rollback-download-progress')).toBe(0)
    expect(store.rollbackAttempt).toBeNull()
  })
})
