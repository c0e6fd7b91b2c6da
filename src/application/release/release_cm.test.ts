// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElNotification } from 'element-plus'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { appendUpdateRuntimeLog, getUpdateRuntimeDiagnostics } from './release_cm'

describe('release commands', () => {
  let bridge: FakeShellBridge

  beforeEach(() => {
    bridge = installFakeShellBridge()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    ElNotification.closeAll()
    vi.restoreAllMocks()
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('sends the phase and payload as they are and answers the log path', async () => {
    bridge.answer(
      'append_update_runtime_log',
      () => '/home/u/.local/share/com.ozmira.halvo/updater.log',
    )
    await expect(appendUpdateRuntimeLog('check-start', { b: 1, a: { d: null } })).resolves.toBe(
      '/home/u/.local/share/com.ozmira.halvo/updater.log',
    )
    expect(bridge.sent('append_update_runtime_log').map((c) => c.args)).toEqual([
      { phase: 'check-start', payload: { b: 1, a: { d: null } } },
    ])
  })

  it('passes a refused append on to the flow', async () => {
    const refusal = {
      errorCode: 'UPDATER_RELEASE_FETCH_FAILED',
      errorMsg: 'updater log queue_full',
      errorAction: 'RETRY',
      errorKey: 'UPDATER_RELEASE_FETCH_FAILED',
      errorFields: [],
    }
    bridge.answer('append_update_runtime_log', () => {
      throw refusal
    })
    await expect(appendUpdateRuntimeLog('check-start', {})).rejects.toEqual(refusal)
  })

  it('reads the runtime snapshot', async () => {
    const snapshot = {
      platform: 'linux',
      currentExe: '/opt/ozmira/ozmira_halvo',
      appBundlePath: null,
      installParentPath: null,
      resourceDir: '/opt/ozmira',
      isAppTranslocated: false,
      appBundleQuarantine: 'not_app_bundle',
      executableQuarantine: 'unsupported',
    }
    bridge.answer('get_update_runtime_diagnostics', () => snapshot)
    await expect(getUpdateRuntimeDiagnostics()).resolves.toEqual(snapshot)
  })
})
