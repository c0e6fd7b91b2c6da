// The page's one entry to the workspace commands: methods that take the bare ids and build each
// request from them.
import type { WorkspaceSummaryDto } from '@/shared/events.generated'
import {
  createWorkspace,
  deleteWorkspace,
  listWorkspaces,
  renameWorkspace,
  resetAllWorkspaces,
  resetWorkspace,
  switchWorkspace,
} from './workspace_cm'

export class WorkspaceService {
  create(workspaceId: string): Promise<WorkspaceSummaryDto> {
    return createWorkspace({ workspaceId })
  }

  list(): Promise<WorkspaceSummaryDto[]> {
    return listWorkspaces()
  }

  rename(workspaceId: string, newWorkspaceId: string): Promise<WorkspaceSummaryDto> {
    return renameWorkspace({ workspaceId, newWorkspaceId })
  }

  delete(workspaceId: string): Promise<void> {
    return deleteWorkspace({ workspaceId })
  }

  reset(workspaceId: string): Promise<WorkspaceSummaryDto> {
    return resetWorkspace({ workspaceId })
  }

  resetAll(): Promise<WorkspaceSummaryDto> {
    return resetAllWorkspaces()
  }

  switch(workspaceId: string): Promise<WorkspaceSummaryDto> {
    return switchWorkspace({ workspaceId })
  }
}

export const workspaceService = new WorkspaceService()
