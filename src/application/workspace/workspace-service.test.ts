// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge } from '@/shell'
import { WorkspaceService } from './workspace-service'

const summary = { workspaceId: 'Desk 2', isActive: true }

function installBridge(result: unknown): ReturnType<typeof vi.fn> {
  const invoke = vi.fn().mockResolvedValue({ result })
  const bridge: ShellBridge = {
    metadata: { currentWindow: { label: 'main' } },
    invoke,
    listen: vi.fn(),
  }
  window.__OZMIRA_SHELL__ = bridge
  return invoke
}

describe('WorkspaceService', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
  })

  const service = new WorkspaceService()
  const cases: {
    method: string
    call: () => Promise<unknown>
    command: string
    args: unknown
    result: unknown
  }[] = [
    {
      method: 'list',
      call: () => service.list(),
      command: 'list_workspaces',
      args: {},
      result: [summary],
    },
    {
      method: 'create',
      call: () => service.create('Desk 2'),
      command: 'create_workspace',
      args: { req: { workspaceId: 'Desk 2' } },
      result: summary,
    },
    {
      method: 'rename',
      call: () => service.rename('Desk', 'Desk 2'),
      command: 'rename_workspace',
      args: { req: { workspaceId: 'Desk', newWorkspaceId: 'Desk 2' } },
      result: summary,
    },
    {
      method: 'delete',
      call: () => service.delete('Desk'),
      command: 'delete_workspace',
      args: { req: { workspaceId: 'Desk' } },
      result: null,
    },
    {
      method: 'reset',
      call: () => service.reset('Desk'),
      command: 'reset_workspace',
      args: { req: { workspaceId: 'Desk' } },
      result: summary,
    },
    {
      method: 'resetAll',
      call: () => service.resetAll(),
      command: 'reset_all_workspaces',
      args: {},
      result: summary,
    },
    {
      method: 'switch',
      call: () => service.switch('Desk 2'),
      command: 'switch_workspace',
      args: { req: { workspaceId: 'Desk 2' } },
      result: summary,
    },
  ]

  it.each(cases)('$method sends $command with its request and unwraps the reply', async (c) => {
    const invoke = installBridge(c.result)
    const answer = await c.call()
    expect(invoke).toHaveBeenCalledWith(c.command, c.args)
    expect(answer).toEqual(c.method === 'delete' ? undefined : c.result)
  })

  it('passes a refusal on', async () => {
    const refusal = { errorCode: 'WN0001', errorMsg: 'protected', errorAction: 'RETRY' }
    const invoke = installBridge(null)
    invoke.mockRejectedValue(refusal)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(service.delete('Classic')).rejects.toBe(refusal)
  })
})
