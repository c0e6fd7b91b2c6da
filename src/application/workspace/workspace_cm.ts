// The workspace commands as the page calls them: each request goes under the argument "req", and
// each reply's `ApiResult` is unwrapped (a refusal is thrown, and shown unless the caller asks for
// silence).
import { invokeCommand, type ResponseOptions } from '@/api'
import type {
  CreateWorkspaceRequest,
  RenameWorkspaceRequest,
  SwitchWorkspaceRequest,
  WorkspaceSummaryDto,
} from '@/shared/events.generated'

export function listWorkspaces(options?: ResponseOptions): Promise<WorkspaceSummaryDto[]> {
  return invokeCommand<'list_workspaces', WorkspaceSummaryDto[]>('list_workspaces', {}, options)
}

export function switchWorkspace(
  req: SwitchWorkspaceRequest,
  options?: ResponseOptions,
): Promise<WorkspaceSummaryDto> {
  return invokeCommand<'switch_workspace', WorkspaceSummaryDto>(
    'switch_workspace',
    { req },
    options,
  )
}

export function createWorkspace(
  req: CreateWorkspaceRequest,
  options?: ResponseOptions,
): Promise<WorkspaceSummaryDto> {
  return invokeCommand<'create_workspace', WorkspaceSummaryDto>(
    'create_workspace',
    { req },
    options,
  )
}

export function renameWorkspace(
  req: RenameWorkspaceRequest,
  options?: ResponseOptions,
): Promise<WorkspaceSummaryDto> {
  return invokeCommand<'rename_workspace', WorkspaceSummaryDto>(
    'rename_workspace',
    { req },
    options,
  )
}

export function resetWorkspace(
  req: SwitchWorkspaceRequest,
  options?: ResponseOptions,
): Promise<WorkspaceSummaryDto> {
  return invokeCommand<'reset_workspace', WorkspaceSummaryDto>('reset_workspace', { req }, options)
}

/** Deletes the workspace the request names; the reply carries nothing. */
export async function deleteWorkspace(
  req: SwitchWorkspaceRequest,
  options?: ResponseOptions,
): Promise<void> {
  await invokeCommand<'delete_workspace', null>('delete_workspace', { req }, options)
}

export function resetAllWorkspaces(options?: ResponseOptions): Promise<WorkspaceSummaryDto> {
  return invokeCommand<'reset_all_workspaces', WorkspaceSummaryDto>(
    'reset_all_workspaces',
    {},
    options,
  )
}
