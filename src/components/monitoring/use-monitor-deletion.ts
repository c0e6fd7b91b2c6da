// Deleting several monitors one after another under the rules revision: each delete is sent
// against the revision the previous one left (every applied change raises it by exactly one), so
// a change made elsewhere in between stops the run instead of deleting over it. What was deleted
// stays deleted; what remains stays listed for another try. Nothing retries on its own.
import { onBeforeUnmount, ref } from 'vue'
import { useMonitorStore } from '@/state/monitoring/monitorStore'

export function useMonitorDeletion(deletable: () => readonly string[]) {
  const store = useMonitorStore()
  const deleting = ref(false)
  let gone = false
  onBeforeUnmount(() => {
    gone = true
  })

  /** Deletes the ids in order, starting at the revision the user confirmed at. */
  async function remove(ids: readonly string[], revision: number): Promise<void> {
    if (deleting.value || store.busy || !store.snapshot.ready) return
    deleting.value = true
    let running = revision
    try {
      for (const id of ids) {
        const now = store.snapshot
        if (gone || !now.ready || now.configRevision !== running) return
        if (!deletable().includes(id)) return
        if (!(await store.mutate({ kind: 'delete', id }, running))) return
        running += 1
      }
    } catch {
      // The command layer showed the refusal; the rest stays for another try.
    } finally {
      deleting.value = false
    }
  }

  return { deleting, remove }
}
