// The signed-in user's adapter instances as the back end last reported them, and every change of
// them. The page never edits the list itself: each change is a command, and the snapshot shown is
// the one the back end answered or announced, never one older than what is already shown.
// Changes of one instance never overlap; the start-up flag writes run one after another, each
// quoting the revision the previous one committed. A change of the signed-in session drops all of
// it at once, and answers for the old session that arrive later are ignored.

import { defineStore } from 'pinia'
import { computed, reactive, ref, shallowReactive, watch } from 'vue'
import {
  ADAPTER_MANAGEMENT_CHANGED_EVENT,
  ADAPTER_PREFERENCES_CHANGED_EVENT,
  type AdapterLifecycleRequest,
  type AdapterManagementMutation,
  type AdapterManagementSnapshot,
} from '@/shared/events.generated'
import { listen } from '@/shell'
import { useAuthStore } from '@/state/auth/auth-store'
import {
  getAdapterManagement,
  mutateAdapterManagement,
  setAdapterLoaded,
} from './adapter_management_cm'
import { UiSnapshotCoordinator } from './ui-snapshot-coordinator'

export const ADAPTER_MANAGEMENT_UNAVAILABLE = 'Adapter management request unavailable'

/** True when `next` may replace `current`: neither its revision nor its runtime revision is lower. */
export function acceptsSnapshot(
  current: AdapterManagementSnapshot | null,
  next: AdapterManagementSnapshot,
): boolean {
  if (current === null) return true
  return (
    next.revision >= current.revision &&
    (next.runtime_revision ?? 0) >= (current.runtime_revision ?? 0)
  )
}

/** The instances a change touches. */
export function mutationIds(mutation: AdapterManagementMutation): string[] {
  switch (mutation.operation) {
    case 'delete_many':
      return [...mutation.connection_ids]
    case 'delete':
    case 'set_load_on_login':
    case 'set_load_products_on_login':
      return [mutation.connection_id]
    case 'create':
    case 'update':
      return [mutation.instance.connection_id]
  }
}

function unavailable(): Promise<never> {
  return Promise.reject(new Error(ADAPTER_MANAGEMENT_UNAVAILABLE))
}

export interface LifecycleAction {
  load: boolean
}

export const useAdapterManagementStore = defineStore('adapter-management', () => {
  const auth = useAuthStore()
  const snapshot = ref<AdapterManagementSnapshot | null>(null)
  const mutatingIds = reactive(new Set<string>())
  // Shallow: the identity of each request is what tells the latest one apart.
  const lifecycleActions = shallowReactive(new Map<string, LifecycleAction>())
  const startupSavingIds = reactive(new Set<string>())
  const sessionGeneration = ref(auth.sessionGeneration)
  let flagChain: Promise<void> = Promise.resolve()
  let disposed = false
  let subscribed = false
  let unlisten: (() => void)[] = []

  function applySnapshot(next: AdapterManagementSnapshot): void {
    if (acceptsSnapshot(snapshot.value, next)) snapshot.value = next
  }

  const coordinator = new UiSnapshotCoordinator<AdapterManagementSnapshot>({
    read: getAdapterManagement,
    apply: applySnapshot,
    concurrentChanges: true,
  })
  const loading = computed(() => coordinator.loading.value)
  const saving = computed(() => coordinator.saving.value)

  function available(): boolean {
    return auth.isAuthenticated && !disposed
  }

  function reset(): void {
    coordinator.reset()
    snapshot.value = null
    mutatingIds.clear()
    lifecycleActions.clear()
    startupSavingIds.clear()
    flagChain = Promise.resolve()
  }

  // Synchronous: nothing of the old session may show for even one frame of the new one.
  watch(
    () => auth.sessionGeneration,
    (generation) => {
      sessionGeneration.value = generation
      reset()
    },
    { flush: 'sync' },
  )

  function load(force = false): Promise<void> {
    if (!available()) return Promise.resolve()
    return coordinator.refresh(force)
  }

  async function mutate(mutation: AdapterManagementMutation): Promise<AdapterManagementSnapshot> {
    const ids = mutationIds(mutation)
    if (!available() || ids.some((id) => mutatingIds.has(id))) return unavailable()
    const generation = sessionGeneration.value
    for (const id of ids) mutatingIds.add(id)
    try {
      return await coordinator.mutate(
        () => mutateAdapterManagement(mutation),
        applySnapshot,
        () => {
          // The change may or may not have been made: show nothing until the back end says.
          snapshot.value = null
        },
      )
    } finally {
      if (generation === sessionGeneration.value) for (const id of ids) mutatingIds.delete(id)
    }
  }

  async function setLoaded(request: AdapterLifecycleRequest): Promise<AdapterManagementSnapshot> {
    const id = request.connection_id
    // An unload may overtake a load still under way: that is how the user cancels it.
    const cancelsLoad = !request.load && lifecycleActions.get(id)?.load === true
    if (!available() || (mutatingIds.has(id) && !cancelsLoad)) return unavailable()
    const action: LifecycleAction = { load: request.load }
    const generation = sessionGeneration.value
    lifecycleActions.set(id, action)
    mutatingIds.add(id)
    const current = () =>
      generation === sessionGeneration.value && lifecycleActions.get(id) === action
    try {
      const answer = await setAdapterLoaded(request, current)
      if (current()) applySnapshot(answer)
      return answer
    } catch (failure) {
      if (current()) load(true).catch(() => undefined)
      throw failure
    } finally {
      if (current()) {
        lifecycleActions.delete(id)
        mutatingIds.delete(id)
      }
    }
  }

  function writeFlag(
    id: string,
    change: (revision: number) => AdapterManagementMutation,
  ): Promise<void> {
    if (!available() || startupSavingIds.has(id)) return Promise.resolve()
    const generation = sessionGeneration.value
    startupSavingIds.add(id)
    const link = flagChain.then(async () => {
      try {
        // The revision is read when the write's turn comes: the one the previous write committed.
        const shown = snapshot.value
        if (generation !== sessionGeneration.value || shown === null) return
        await mutate(change(shown.revision))
      } catch {
        // Shown by the command's notification; the next write still runs.
      } finally {
        if (generation === sessionGeneration.value) startupSavingIds.delete(id)
      }
    })
    flagChain = link
    return link
  }

  function setLoadOnLogin(id: string, ticked: boolean): Promise<void> {
    return writeFlag(id, (revision) => ({
      operation: 'set_load_on_login',
      expected_revision: revision,
      connection_id: id,
      load_on_login: ticked,
    }))
  }

  function setLoadProductsOnLogin(id: string, ticked: boolean): Promise<void> {
    return writeFlag(id, (revision) => ({
      operation: 'set_load_products_on_login',
      expected_revision: revision,
      connection_id: id,
      load_products_on_login: ticked,
    }))
  }

  /** Follows the back end's announcements (once), then reads the snapshot. */
  function start(): Promise<void> {
    if (disposed) return Promise.resolve()
    if (!subscribed) {
      const reread = () => {
        load(true).catch(() => undefined)
      }
      const first = listen(ADAPTER_MANAGEMENT_CHANGED_EVENT, reread)
      try {
        const second = listen(ADAPTER_PREFERENCES_CHANGED_EVENT, reread)
        unlisten = [first, second].filter((stop) => stop !== undefined)
        subscribed = true
      } catch (failure) {
        first?.()
        return Promise.reject(failure)
      }
    }
    return load()
  }

  function dispose(): void {
    disposed = true
    for (const stop of unlisten) stop()
    unlisten = []
    coordinator.dispose()
    reset()
  }

  return {
    snapshot,
    loading,
    saving,
    mutatingIds,
    lifecycleActions,
    startupSavingIds,
    sessionGeneration,
    load,
    mutate,
    setLoaded,
    setLoadOnLogin,
    setLoadProductsOnLogin,
    start,
    dispose,
  }
})
