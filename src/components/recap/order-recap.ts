// The recap of an orders selection: the dialog's state for the orders panel. The orders' own
// records show at once; the leg records need the fill history, so they follow once the fill store
// has started, and only for the latest opening (a slow start must not put an older selection's
// legs under a newer selection's recap).
import { ref, shallowRef } from 'vue'
import { useTradeFillStore } from '@/state/trades/trade-fill-store'
import type { RecapRecord } from './recap-aggregation'
import {
  orderRowsToLegRecapRecords,
  orderRowsToRecapRecords,
  type RecapOrderRow,
} from './recap-rows'

export function useOrderRecap() {
  const fills = useTradeFillStore()
  const show = ref(false)
  const records = shallowRef<RecapRecord[]>([])
  const legRecords = shallowRef<RecapRecord[]>([])
  let openings = 0

  /** Opens the recap over the selected rows; settles once the leg records are set or dropped. */
  async function open(rows: readonly RecapOrderRow[]): Promise<void> {
    const opening = ++openings
    const selected = [...rows]
    records.value = orderRowsToRecapRecords(selected)
    legRecords.value = []
    show.value = true
    if (!selected.some((row) => (row.order.original_order_id ?? '').trim() !== '')) return
    try {
      await fills.ensureStarted()
    } catch (failure) {
      // The recap stands without its legs; the store reports its own failure.
      console.warn('[recap] the fill history for the leg table is not available', failure)
      return
    }
    if (opening !== openings) return
    legRecords.value = orderRowsToLegRecapRecords(selected, fills.snapshotFills)
  }

  return { show, records, legRecords, open }
}
