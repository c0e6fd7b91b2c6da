// @vitest-environment jsdom
// The workspace dialog's form over its controller with a willing back end: what it lets the user
// send.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { setLocale } from '@/i18n'
import { mountPage, until, type MountedPage } from '@/dockview/__tests__/dock-page'
import type { WorkspaceSummaryDto } from '@/shared/events.generated'
import WorkspaceDialog from './WorkspaceDialog.vue'
import {
  resetWorkspaceLockout,
  workspaceDialogController,
  type WorkspaceDialogDeps,
} from './workspace-dialog-controller'

const workspaces: WorkspaceSummaryDto[] = [
  { workspaceId: 'Alpha', isActive: false },
  { workspaceId: 'Classic', isActive: true },
]

function willingDeps(): WorkspaceDialogDeps {
  const summary = (workspaceId: string) => Promise.resolve({ workspaceId, isActive: false })
  return {
    list: () => Promise.resolve(workspaces),
    create: summary,
    rename: (_id, newId) => summary(newId),
    delete: () => Promise.resolve(),
    switch: summary,
    reset: summary,
    resetAll: () => summary('Classic'),
    saveLayout: () => Promise.resolve(),
    flushShellState: () => Promise.resolve(),
    confirm: () => Promise.resolve(true),
    storeWorkspaceId: () => undefined,
    reload: () => undefined,
    showError: () => undefined,
  }
}

let page: MountedPage | undefined
beforeEach(() => {
  setLocale('en')
  resetWorkspaceLockout()
})
afterEach(() => {
  page?.unmount()
  page = undefined
  document.body.innerHTML = ''
})

describe('WorkspaceDialog', () => {
  it.each([
    ['a listed name', 'Alpha', true],
    ['a listed name with blanks around it', ' Alpha  ', true],
    ['Classic in another case', 'CLASSIC', true],
    ['only blanks', '   ', true],
    ['a new name', 'Beta', false],
    ['a listed name in another case', 'alpha', false],
  ])('offers Create for %s (%j): disabled %s', async (_name, typed, disabled) => {
    const controller = workspaceDialogController(willingDeps())
    page = mountPage(WorkspaceDialog, { controller })
    await controller.open()
    await until(() => document.querySelector('input[name="workspace-new-id"]') !== null)
    const input = document.querySelector<HTMLInputElement>('input[name="workspace-new-id"]')!
    input.value = typed
    input.dispatchEvent(new Event('input'))
    await nextTick()
    const create = document.querySelector<HTMLButtonElement>('[data-test="workspace-create"]')!
    expect(create.disabled).toBe(disabled)
  })
})
