// @vitest-environment jsdom
// The page's update flow over a scripted command layer: which check may report, what the install
// does in which order, what every phase writes, and how the older releases are picked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElNotification } from 'element-plus'
import {
  installFakeShellBridge,
  settle,
  type FakeShellBridge,
  type FakeShellChannel,
} from '@/shell/testing/fake-shell-bridge'
import {
  buildReleaseHistoryManifestUrl,
  checkForAppUpdate,
  checkRollbackReleases,
  installPendingAppUpdate,
  isMissingSignedUpdatePlatformError,
  resetAppUpdaterState,
  resolveRollbackPlatformKey,
  resolveUpdaterChannelFromProductName,
  serializeUpdaterError,
  RELEASE_BASE_URL,
} from './app_updater'

const offered = (version: string, rid = 7) => ({
  rid,
  currentVersion: '0.3.1',
  version,
  date: '2026-12-01T00:00:00+00:00',
  body: 'Fixes',
})

describe('the update flow', () => {
  let bridge: FakeShellBridge

  const phases = () =>
    bridge.sent('append_update_runtime_log').map((c) => (c.args as { phase: string }).phase)
  const closedRids = () =>
    bridge.sent('plugin:resources|close').map((c) => (c.args as { rid: number }).rid)

  beforeEach(() => {
    resetAppUpdaterState()
    bridge = installFakeShellBridge()
    bridge.answerRaw('plugin:app|version', () => '0.3.1')
    bridge.answerRaw('plugin:app|name', () => 'Ozmira Halvo')
    for (const cmd of [
      'plugin:resources|close',
      'plugin:updater|download',
      'plugin:updater|install',
    ])
      bridge.markRaw(cmd)
    bridge.answer('append_update_runtime_log', () => '/data/updater.log')
    bridge.answer('get_update_runtime_diagnostics', () => ({ platform: 'linux' }))
    bridge.answerRaw('plugin:resources|close', () => null)
    for (const level of ['info', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterEach(() => {
    vi.useRealTimers()
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('lets only the newest of two checks report, closing the older check update', async () => {
    const first = checkForAppUpdate()
    await vi.waitFor(() => expect(bridge.pending('check_signed_update')).toHaveLength(1))
    const second = checkForAppUpdate()
    await vi.waitFor(() => expect(bridge.pending('check_signed_update')).toHaveLength(2))
    const [older, newer] = bridge.pending('check_signed_update')
    older!.resolve(offered('0.3.2', 1))
    await expect(first).resolves.toEqual({
      available: false,
      currentVersion: '0.3.1',
      version: null,
    })
    await vi.waitFor(() => expect(closedRids()).toEqual([1]))
    newer!.resolve(offered('0.3.2', 2))
    await expect(second).resolves.toEqual({
      available: true,
      currentVersion: '0.3.1',
      version: '0.3.2',
      date: '2026-12-01T00:00:00+00:00',
      body: 'Fixes',
    })
    expect(closedRids()).toEqual([1])
  })

  it('closes an update of another generation and reports nothing', async () => {
    bridge.answer('check_signed_update', () => offered('0.2.9'))
    await expect(checkForAppUpdate()).resolves.toMatchObject({ available: false })
    expect(closedRids()).toEqual([7])
    expect(phases()).toEqual(['check-start', 'check-empty'])
  })

  it('tells a feed without this platform apart as a warning, not a failure', async () => {
    bridge.answer('check_signed_update', () => {
      throw {
        errorCode: 'UPDATER_RELEASE_FETCH_FAILED',
        errorMsg: 'the platform `windows-x86_64` was not found in the response `platforms` object',
      }
    })
    await expect(checkForAppUpdate()).resolves.toEqual({
      available: false,
      currentVersion: '0.3.1',
      version: null,
      warning: 'missingPlatform',
    })
    expect(phases()).toEqual(['check-start', 'check-missing-platform'])
  })

  it('rethrows any other failed check after writing it', async () => {
    const refusal = { errorCode: 'UPDATER_RELEASE_FETCH_FAILED', errorMsg: 'dns error' }
    bridge.answer('check_signed_update', () => {
      throw refusal
    })
    await expect(checkForAppUpdate()).rejects.toBe(refusal)
    expect(phases()).toEqual(['check-start', 'check-failed'])
  })

  it('runs one install: download, the stop, the installer, the restart, every phase in order', async () => {
    bridge.answer('check_signed_update', () => offered('0.3.2'))
    await checkForAppUpdate()
    const events: unknown[] = []
    const install = installPendingAppUpdate((event) => events.push(event))
    expect(installPendingAppUpdate(() => {})).toBe(install)

    // A check during the install answers from the pending update, asking nothing.
    await expect(checkForAppUpdate()).resolves.toMatchObject({ available: true, version: '0.3.2' })
    expect(bridge.sent('check_signed_update')).toHaveLength(1)

    await vi.waitFor(() => expect(bridge.pending('plugin:updater|download')).toHaveLength(1))
    const download = bridge.pending('plugin:updater|download')[0]!
    const channel = (download.args as { rid: number; onEvent: FakeShellChannel }).onEvent
    expect((download.args as { rid: number }).rid).toBe(7)
    channel.onmessage({ event: 'Started', data: { contentLength: 10 } })
    channel.onmessage({ event: 'Progress', data: { chunkLength: 10 } })
    channel.onmessage({ event: 'Finished' })
    download.resolve(null)
    await vi.waitFor(() => expect(bridge.pending('prepare_update_install')).toHaveLength(1))
    expect(bridge.sent('plugin:updater|install')).toHaveLength(0)
    bridge.pending('prepare_update_install')[0]!.resolve(null)
    await vi.waitFor(() => expect(bridge.pending('plugin:updater|install')).toHaveLength(1))
    bridge.pending('plugin:updater|install')[0]!.resolve(null)
    await vi.waitFor(() => expect(bridge.pending('request_update_restart')).toHaveLength(1))
    bridge.pending('request_update_restart')[0]!.resolve(null)
    await vi.waitFor(() => expect(phases()).toContain('restart-request-complete'))
    expect(events).toHaveLength(3)
    expect(channel.closed).toBe(true)
    expect(phases().slice(2)).toEqual([
      'install-start',
      'download-start',
      'download-complete',
      'prepare-start',
      'prepare-complete',
      'install-start-native',
      'install-complete-native',
      'restart-request-start',
      'restart-request-complete',
    ])
    let settled = false
    void install.then(
      () => (settled = true),
      () => (settled = true),
    )
    await settle()
    expect(settled).toBe(false)
  })

  it('keeps the update after a failed download, to be installed again', async () => {
    bridge.answer('check_signed_update', () => offered('0.3.2'))
    await checkForAppUpdate()
    bridge.answer('plugin:updater|download', () => {
      throw 'The signature verification failed'
    })
    await expect(installPendingAppUpdate(() => {})).rejects.toBe(
      'The signature verification failed',
    )
    expect(phases()).toContain('install-failed')
    expect(bridge.sent('prepare_update_install')).toHaveLength(0)
    await expect(checkForAppUpdate()).resolves.toMatchObject({ available: true })

    bridge.answerRaw('plugin:updater|download', () => null)
    bridge.answer('prepare_update_install', () => null)
    bridge.answerRaw('plugin:updater|install', () => null)
    bridge.answer('request_update_restart', () => null)
    void installPendingAppUpdate(() => {})
    await vi.waitFor(() => expect(bridge.sent('request_update_restart')).toHaveLength(1))
  })

  it('restarts, else exits, when the installer fails after the back end stopped', async () => {
    bridge.answer('check_signed_update', () => offered('0.3.2'))
    bridge.answerRaw('plugin:updater|download', () => null)
    bridge.answer('prepare_update_install', () => null)
    bridge.answerRaw('plugin:updater|install', () => {
      throw 'no installer for this platform'
    })
    bridge.answer('request_update_restart', () => {
      throw 'shell gone'
    })
    bridge.answerRaw('plugin:process|exit', () => null)
    void installPendingAppUpdate(() => {})
    await vi.waitFor(() => expect(bridge.sent('plugin:process|exit')).toHaveLength(1))
    expect(bridge.sent('plugin:process|exit')[0]!.args).toEqual({ code: 0 })
    const failed = bridge
      .sent('append_update_runtime_log')
      .find((c) => (c.args as { phase: string }).phase === 'install-failed')
    expect((failed!.args as { payload: Record<string, unknown> }).payload).toMatchObject({
      nonRecoverable: true,
      targetVersion: '0.3.2',
    })
    expect((failed!.args as { payload: Record<string, unknown> }).payload).not.toHaveProperty(
      'diagnostics',
    )
  })

  it('never lets a log write that does not answer hold a phase up past 500 ms', async () => {
    vi.useFakeTimers()
    bridge.answer('check_signed_update', () => null)
    // Neither the snapshot nor the log ever answers.
    const silent = new FakeSilence(bridge)
    silent.hold('append_update_runtime_log')
    silent.hold('get_update_runtime_diagnostics')
    const check = checkForAppUpdate()
    await vi.advanceTimersByTimeAsync(999)
    expect(bridge.sent('check_signed_update')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(bridge.sent('check_signed_update')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    await expect(check).resolves.toMatchObject({ available: false })
  })
})

// Leaves a command unanswered: the bridge records it and nothing settles it.
class FakeSilence {
  constructor(private readonly bridge: FakeShellBridge) {}
  hold(cmd: string): void {
    this.bridge.answer(cmd, () => new Promise(() => {}))
  }
}

describe('errors as the log keeps them', () => {
  it('names an error, its causes and a cycle, and stops at depth five', () => {
    const inner = new Error('inner')
    const outer = new Error('outer', { cause: inner })
    expect(serializeUpdaterError(outer)).toMatchObject({
      name: 'Error',
      message: 'outer',
      cause: { name: 'Error', message: 'inner' },
    })
    const looped: Record<string, unknown> = { errorMsg: 'x' }
    looped.cause = looped
    expect(serializeUpdaterError(looped)).toEqual({
      constructorName: 'Object',
      errorMsg: 'x',
      cause: { value: '[circular error reference]' },
    })
    let deep: Record<string, unknown> = { level: 0 }
    for (let level = 1; level <= 6; level += 1) deep = { level, cause: deep }
    let walked = serializeUpdaterError(deep)
    for (let level = 0; level < 5; level += 1) walked = walked.cause as Record<string, unknown>
    expect(walked).toEqual({ value: '[max error serialization depth reached]' })
    expect(serializeUpdaterError('plain')).toEqual({ value: 'plain' })
  })

  it.each([
    ['the platform `windows-x86_64` was not found in the response `platforms` object', true],
    ["Platform 'darwin-aarch64' was not found on the response platforms object", true],
    [
      'None of the fallback platforms ["a","b"] were found in the response `platforms` object',
      true,
    ],
    ['the update feed returned HTTP 404 Not Found', false],
  ])('%s: missing platform %s', (text, missing) => {
    expect(isMissingSignedUpdatePlatformError({ errorMsg: text })).toBe(missing)
    expect(isMissingSignedUpdatePlatformError(new Error(text))).toBe(missing)
  })
})

describe('the channel and its older releases', () => {
  let bridge: FakeShellBridge
  const manifest = buildReleaseHistoryManifestUrl('vkm-terminal/vesk')
  const folder = `${RELEASE_BASE_URL}/halvo/v3/vkm-terminal/vesk/`
  const entry = (version: string, url = `${folder}Ozmira%20Halvo_${version}_x64_en-US.msi`) => ({
    version,
    notes: ` notes ${version} `,
    pub_date: '2026-01-01',
    platforms: { 'windows-x86_64': { url, signature: 'sig' } },
  })

  beforeEach(() => {
    resetAppUpdaterState()
    bridge = installFakeShellBridge()
    bridge.answerRaw('plugin:app|version', () => '0.3.9')
    bridge.answerRaw('plugin:app|name', () => 'Ozmira Halvo')
    vi.spyOn(console, 'info').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
  })

  it.each([
    ['Ozmira Halvo', 'vkm-terminal/vesk'],
    ['VKM Terminal', 'vkm-terminal'],
    ['Ozmira VKM', 'vkm'],
    ['KQ', null],
    ['KQ Terminal', null],
    ['  ', null],
  ])('%s has the channel %s', (name, channel) => {
    expect(resolveUpdaterChannelFromProductName(name)).toBe(channel)
  })

  it('reads the platform key from the web view', () => {
    expect(resolveRollbackPlatformKey('MacIntel', '')).toBe('darwin-aarch64')
    expect(resolveRollbackPlatformKey('Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)')).toBe(
      'windows-x86_64',
    )
    expect(buildReleaseHistoryManifestUrl('vkm', 'https://r.test//')).toBe(
      'https://r.test/halvo/v3/vkm/releases.json',
    )
  })

  it('lists the five newest older releases whose installer lies beside the history', async () => {
    const releases = [
      entry('0.4.0'),
      entry('0.3.9'),
      entry('0.3.8', `${folder}Ozmira%20Halvo_0.3.8_x64_en-US.msi?x`),
      entry('0.3.7', `${RELEASE_BASE_URL}/halvo/v3/vkm/Ozmira%20Halvo_0.3.7_x64_en-US.msi`),
      entry('0.3.6'),
      entry('0.3.5'),
      entry('0.3.4', `${folder}builds/${'a'.repeat(64)}/Ozmira%20Halvo_0.3.4_x64_en-US.msi`),
      entry('0.3.3'),
      entry('0.3.2'),
      entry('0.3.1'),
      entry('0.2.9'),
    ]
    bridge.answer('fetch_release_json', () => JSON.stringify({ releases }))
    const history = await checkRollbackReleases()
    expect(bridge.sent('fetch_release_json')[0]!.args).toEqual({ url: manifest })
    expect(history.available).toBe(true)
    expect(history.channel).toBe('vkm-terminal/vesk')
    expect(history.releases.map((r) => r.version)).toEqual([
      '0.3.6',
      '0.3.5',
      '0.3.4',
      '0.3.3',
      '0.3.2',
    ])
    expect(history.releases[0]).toEqual({
      version: '0.3.6',
      url: `${folder}Ozmira%20Halvo_0.3.6_x64_en-US.msi`,
      notes: 'notes 0.3.6',
      date: '2026-01-01',
    })
  })

  it('takes a history the back end says is missing as none', async () => {
    bridge.answer('fetch_release_json', () => {
      throw { errorCode: 'UPDATER_RELEASE_FETCH_FAILED', errorMsg: 'ENOENT: no such file' }
    })
    await expect(checkRollbackReleases()).resolves.toEqual({
      available: false,
      currentVersion: '0.3.9',
      channel: 'vkm-terminal/vesk',
      releases: [],
    })
  })

  it('has no list for a product without a channel', async () => {
    bridge.answerRaw('plugin:app|name', () => 'KQ')
    await expect(checkRollbackReleases()).resolves.toEqual({
      available: false,
      currentVersion: '0.3.9',
      channel: null,
      releases: [],
    })
    expect(bridge.sent('fetch_release_json')).toHaveLength(0)
  })
})
