// Where the fills panel's recap button hands its selected rows: the recap dialog registers itself
// here; until it does, the button has nothing to open and says so in the log.
import type { TradeFillRow } from './trade-fill-rows'

export type TradeFillRecapOpener = (rows: TradeFillRow[], source: 'trades') => void

let opener: TradeFillRecapOpener | undefined

export function registerTradeFillRecap(open: TradeFillRecapOpener | undefined): void {
  opener = open
}

export function openTradeFillRecap(rows: TradeFillRow[]): void {
  if (opener === undefined) {
    console.warn('[fills] no recap dialog to open')
    return
  }
  opener(rows, 'trades')
}
