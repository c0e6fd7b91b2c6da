// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElNotification } from 'element-plus'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import type { ApiError, DockviewLayoutDto } from '@/shared/events.generated'
import {
  LAYOUT_SAVE_QUEUE_LIMIT,
  LAYOUT_SAVE_TIMEOUT_MS,
  LayoutSaveError,
  LayoutSaveQueue,
} from './layout-save-queue'
import { installScriptedBridge, type ScriptedBridge } from './__tests__/scripted-bridge'

const expired: ApiError = {
  errorCode: 'WN0001',
  errorMsg: 'This layout save was superseded. Try saving the current layout again.',
  errorAction: 'RETRY',
  errorKey: 'WN0001.layoutSaveExpired',
  errorFields: [],
}

function layout(panel: string): Record<string, unknown> {
  return { grid: {}, activeGroup: '1', panels: { [panel]: { id: panel, contentComponent: 'x' } } }
}

// Each update as (layout key, panel of its layout, token).
function stored(bridge: ScriptedBridge): [string, string, string][] {
  return bridge.of('update_dockview_layout').map((call) => {
    const { layoutDto, saveToken } = call.args as {
      layoutDto: DockviewLayoutDto
      saveToken: string
    }
    const [key, value] = Object.entries(layoutDto.dockviewLayouts ?? {})[0]!
    return [key, Object.keys((value as { panels: object }).panels)[0]!, saveToken]
  })
}

// A bridge that hands out tokens "1", "2", … and answers updates only when told to.
function bridgeWithTokens(): ScriptedBridge {
  const bridge = installScriptedBridge('popup-7')
  let token = 0
  bridge.answers.set('begin_dockview_layout_save', () => String((token += 1)))
  return bridge
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0)
}

// Answers the open updates one by one, letting the queue start its next save between them.
async function answerUpdates(bridge: ScriptedBridge, count: number): Promise<void> {
  for (let done = 0; done < count; done += 1) {
    await settle()
    const open = bridge.open('update_dockview_layout')
    expect(open).toHaveLength(1)
    open[0]!.answer(null)
  }
  await settle()
}

let warned: ReturnType<typeof vi.spyOn>
let logged: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  vi.useFakeTimers()
  setSessionWorkspaceId('Desk')
  warned = vi.spyOn(console, 'warn').mockImplementation(() => {})
  logged = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  ElNotification.closeAll()
  delete window.__OZMIRA_SHELL__
  clearWindowBootstrapCache(false)
  sessionStorage.clear()
})

describe('LayoutSaveQueue', () => {
  it('runs saves one at a time in order, each a token then one layout key of its own window', async () => {
    const bridge = bridgeWithTokens()
    const queue = new LayoutSaveQueue()
    const outcomes = [
      queue.save('dashboard', layout('a')),
      queue.save('market-depth', layout('b')),
      queue.saveStrict('dashboard', layout('c')),
    ]
    await settle()
    // The second save asks for no token before the first is stored.
    expect(bridge.calls.map((call) => call.cmd)).toEqual([
      'begin_dockview_layout_save',
      'update_dockview_layout',
    ])
    expect(bridge.calls[1]!.args).toEqual({
      layoutDto: {
        label: 'popup-7',
        workspaceId: 'Desk',
        dockviewLayouts: { dashboard: layout('a') },
      },
      saveToken: '1',
    })
    await answerUpdates(bridge, 3)
    await expect(Promise.all(outcomes)).resolves.toEqual(['saved', 'saved', undefined])
    expect(stored(bridge)).toEqual([
      ['dashboard', 'a', '1'],
      ['market-depth', 'b', '2'],
      ['dashboard', 'c', '3'],
    ])
  })

  it('gives a waiting automatic save the newer layout of its key, never a strict one', async () => {
    const bridge = bridgeWithTokens()
    const queue = new LayoutSaveQueue()
    const first = queue.save('dashboard', layout('running'))
    await settle()
    const asked = [
      queue.save('dashboard', layout('v1')),
      queue.save('market-depth', layout('other')),
      queue.save('dashboard', layout('v2')),
      queue.saveStrict('dashboard', layout('strict')),
      queue.save('dashboard', layout('v3')),
      queue.save('dashboard', layout('v4')),
    ]
    expect(queue.waitingCount).toBe(4)
    await answerUpdates(bridge, 5)
    await expect(first).resolves.toBe('saved')
    await expect(Promise.all(asked)).resolves.toEqual([
      'saved',
      'saved',
      'saved',
      undefined,
      'saved',
      'saved',
    ])
    expect(stored(bridge).map(([key, panel]) => [key, panel])).toEqual([
      ['dashboard', 'running'],
      ['dashboard', 'v2'],
      ['market-depth', 'other'],
      ['dashboard', 'strict'],
      ['dashboard', 'v4'],
    ])
  })

  it.each([
    ['no layout', null],
    ['a text', 'layout'],
    ['no panels member', { grid: {} }],
    ['an empty panels member', { grid: {}, panels: {} }],
    ['panels that are not an object', { panels: 3 }],
  ])('sends no automatic save of a layout without panels: %s', async (_what, value) => {
    const bridge = bridgeWithTokens()
    await expect(new LayoutSaveQueue().save('dashboard', value)).resolves.toBe('skipped')
    expect(bridge.calls).toEqual([])
  })

  it('sends nothing from a page without a workspace: automatic saves warn, strict ones fail', async () => {
    setSessionWorkspaceId(null)
    const bridge = bridgeWithTokens()
    const queue = new LayoutSaveQueue()
    const automatic = queue.save('dashboard', layout('a'))
    const strict = queue.saveStrict('dashboard', layout('b'))
    const strictFailure = strict.catch((failure: unknown) => failure)
    await settle()
    await expect(automatic).resolves.toBe('skipped')
    expect(warned).toHaveBeenCalledWith(expect.stringContaining('belongs to no workspace'))
    const failure = await strictFailure
    expect(failure).toBeInstanceOf(LayoutSaveError)
    expect((failure as LayoutSaveError).reason).toBe('noWorkspace')
    expect(bridge.calls).toEqual([])
  })

  it('abandons a save after its 15 s, moves on and never stores the abandoned layout later', async () => {
    const bridge = installScriptedBridge('popup-7')
    const queue = new LayoutSaveQueue()
    const abandoned = queue.save('dashboard', layout('old'))
    const strict = queue.saveStrict('dashboard', layout('strict'))
    const strictFailure = strict.catch((failure: unknown) => failure)
    const next = queue.save('dashboard', layout('new'))
    await settle()
    const [oldToken] = bridge.open('begin_dockview_layout_save')
    await vi.advanceTimersByTimeAsync(LAYOUT_SAVE_TIMEOUT_MS - 1)
    expect(bridge.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await expect(abandoned).resolves.toBe('failed')
    expect(warned).toHaveBeenCalledWith(expect.stringContaining('abandoned'))
    // The strict save runs next and fails on its own 15 s, counted from its start.
    expect(bridge.of('begin_dockview_layout_save')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(LAYOUT_SAVE_TIMEOUT_MS)
    const failure = await strictFailure
    expect(failure).toBeInstanceOf(LayoutSaveError)
    expect((failure as LayoutSaveError).reason).toBe('timeout')
    // The late tokens of both abandoned saves send nothing; the next save is stored.
    oldToken!.answer('1')
    const [strictToken, nextToken] = bridge.open('begin_dockview_layout_save')
    strictToken!.answer('2')
    await settle()
    nextToken!.answer('3')
    await settle()
    bridge.open('update_dockview_layout')[0]!.answer(null)
    await expect(next).resolves.toBe('saved')
    expect(stored(bridge)).toEqual([['dashboard', 'new', '3']])
  })

  it('refuses the save after the queue limit and takes saves again once it drains', async () => {
    const bridge = bridgeWithTokens()
    const queue = new LayoutSaveQueue()
    const running = queue.save('running', layout('p'))
    await settle()
    const waiting = Array.from({ length: LAYOUT_SAVE_QUEUE_LIMIT }, (_, index) =>
      queue.save(`key-${index}`, layout('p')),
    )
    expect(queue.waitingCount).toBe(LAYOUT_SAVE_QUEUE_LIMIT)
    await expect(queue.save('one-too-many', layout('p'))).resolves.toBe('refused')
    const strict = await queue
      .saveStrict('one-too-many', layout('p'))
      .catch((failure: unknown) => failure)
    expect((strict as LayoutSaveError).reason).toBe('queueFull')
    // A newer layout of a waiting key still replaces it at the limit.
    const merged = queue.save('key-5', layout('newer'))
    bridge.answers.set('update_dockview_layout', () => null)
    bridge.open('update_dockview_layout')[0]!.answer(null)
    await settle()
    await expect(Promise.all([running, ...waiting, merged])).resolves.toEqual(
      Array(LAYOUT_SAVE_QUEUE_LIMIT + 2).fill('saved'),
    )
    expect(
      stored(bridge)
        .filter(([key]) => key === 'key-5')
        .map(([, panel]) => panel),
    ).toEqual(['newer'])
    await expect(queue.saveStrict('after', layout('p'))).resolves.toBeUndefined()
  })

  it('reports a refusal of the back end: thrown as sent by a strict save, shown for an automatic one', async () => {
    const bridge = bridgeWithTokens()
    const queue = new LayoutSaveQueue()
    bridge.answers.set('update_dockview_layout', () => {
      throw expired
    })
    const automatic = queue.save('dashboard', layout('a'))
    const strict = queue.saveStrict('dashboard', layout('b')).catch((failure: unknown) => failure)
    await settle()
    await expect(automatic).resolves.toBe('failed')
    await expect(strict).resolves.toBe(expired)
    expect(document.querySelectorAll('.el-notification')).toHaveLength(1)
    expect(logged).toHaveBeenCalledTimes(2)
    // The refused token costs nothing: the next save asks for a new one and is stored.
    bridge.answers.set('update_dockview_layout', () => null)
    await expect(queue.saveStrict('dashboard', layout('c'))).resolves.toBeUndefined()
    expect(stored(bridge).map(([, panel, token]) => [panel, token])).toEqual([
      ['a', '1'],
      ['b', '2'],
      ['c', '3'],
    ])
  })
})
