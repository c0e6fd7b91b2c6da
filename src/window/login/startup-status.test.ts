import { describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import type {
  ApplicationStartupProgress,
  ApplicationStartupWorker,
  LoginStartupStatus,
} from '@/shared/events.generated'
import { describeStartupStatus } from './startup-status'

const t = (key: string, values?: Record<string, unknown>) =>
  values === undefined ? i18n.global.t(key) : i18n.global.t(key, values)

function worker(
  phase: ApplicationStartupWorker['phase'],
  connection_status?: ApplicationStartupWorker['connection_status'],
): ApplicationStartupWorker {
  return { connection_id: 'c1', display_name: 'Desk', phase, connection_status }
}

describe('the sign-in progress', () => {
  it.each([
    ['unloaded', 'configured', 'Desk — Waiting to start', 'plain', 0],
    ['loading', 'connecting', 'Desk — Loading', 'plain', 0],
    ['loaded', undefined, 'Desk — Loaded', 'plain', 0],
    ['unloading', null, 'Desk — Unloading', 'plain', 0],
    ['failed', undefined, 'Desk — Load/unload failed', 'error', 1],
    ['loaded', 'configured', 'Desk — Configured', 'plain', 0],
    ['loaded', 'connecting', 'Desk — Connecting', 'plain', 0],
    ['loaded', 'connected', 'Desk — Connected', 'success', 1],
    ['loaded', 'disconnected', 'Desk — Disconnected', 'plain', 0],
    ['loaded', 'failed', 'Desk — Failed', 'error', 1],
    ['failed', 'connected', 'Desk — Connected', 'error', 1],
  ] as const)('phase %s with status %s shows "%s" (%s)', (phase, status, text, tone, finished) => {
    const view = describeStartupStatus(t, null, false, { workers: [worker(phase, status)] })
    expect(view.headline).toBe('Initializing...')
    expect(view.summary).toBe(`Starting and connecting adapters (${finished}/1 finished)`)
    expect(view.lines).toEqual([{ text, tone }])
  })

  it.each([
    ['loading', undefined, 'Products — Loading', 'plain'],
    ['loading', 'cqg', 'Products — Loading (cqg)', 'plain'],
    ['ready', 'vkm', 'Products — Ready (vkm)', 'success'],
    ['failed', null, 'Products — Failed', 'error'],
  ] as const)('products %s from %s shows "%s"', (phase, source, text, tone) => {
    const progress: ApplicationStartupProgress = {
      workers: [],
      products_phase: phase,
      product_source: source,
    }
    const view = describeStartupStatus(t, null, false, progress)
    expect(view.summary).toBe('Starting and connecting adapters (0/0 finished)')
    expect(view.lines).toEqual([{ text, tone }])
  })

  it('lists the workers in order and counts the finished ones', () => {
    const progress: ApplicationStartupProgress = {
      workers: [
        { ...worker('loaded', 'connected'), display_name: 'A' },
        { ...worker('loading', 'configured'), display_name: 'B' },
        { ...worker('failed'), display_name: 'C' },
      ],
    }
    const view = describeStartupStatus(t, null, false, progress)
    expect(view.summary).toBe('Starting and connecting adapters (2/3 finished)')
    expect(view.lines.map((line) => line.text)).toEqual([
      'A — Connected',
      'B — Loading',
      'C — Load/unload failed',
    ])
  })
})

describe('the stage of an explicit adapter login', () => {
  const status = (
    stage: LoginStartupStatus['stage'],
    names: string[] = [],
  ): LoginStartupStatus => ({
    stage,
    adapters_starting: [],
    adapters_ready: [],
    total_saved_connections: 0,
    connected_connections: 0,
    waiting_connections: 0,
    failed_connections: 0,
    connecting_connection_names: names,
  })

  it.each([
    [true, status('adapter_starting'), 'Stage 1 of 2: starting VKM adapter instance...'],
    [true, status('session_authenticating'), 'Stage 2 of 2: authenticating VKM session...'],
    [true, status('startup_settled'), 'Stage 2 of 2: authenticating VKM session...'],
    [false, status('adapter_ready'), 'Stage 1 of 2: starting tessaro instance...'],
    [false, null, 'Stage 1 of 2: starting tessaro instance...'],
    [
      false,
      status('connections_connecting', ['CQG Live', 'CTP Sim']),
      'Stage 2 of 2: connecting saved broker connections... CQG Live, CTP Sim',
    ],
    [
      false,
      status('connections_connecting'),
      'Stage 2 of 2: connecting saved broker connections...',
    ],
  ])('with VKM %s shows "%s"', (vkm, stageStatus, text) => {
    const view = describeStartupStatus(t, stageStatus, vkm, null)
    expect(view.summary).toBeNull()
    expect(view.lines).toEqual([{ text, tone: 'plain' }])
  })
})
