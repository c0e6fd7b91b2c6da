// The grid's flashing cell: it shows the column's formatted value and tints its cell for a moment
// when the value changes, under the page's price flash switch (off: no tint, and a running one
// ends at once). A plain renderer, not a component: it runs for every changed cell of every tick.
// A new or recycled cell shows its value without a flash; so does a refresh that only formats the
// same value again (another language).
import type { ICellRendererComp, ICellRendererParams } from 'ag-grid-community'
import { createPriceFlashes, type PriceFlashes } from '@/application/marketdata/market-price-flash'
import './flash-cell.css'

export const FLASHING_CELL_CLASS = 'flash-cell--flashing'
const KEY = 'value'

export class FlashCell implements ICellRendererComp {
  private readonly gui = document.createElement('span')
  private cell: HTMLElement | undefined
  private value: unknown
  private readonly flashes: PriceFlashes = createPriceFlashes(() =>
    this.cell?.classList.toggle(FLASHING_CELL_CLASS, this.flashes.flashing(KEY)),
  )

  init(params: ICellRendererParams): void {
    this.cell = params.eGridCell
    this.show(params)
  }

  getGui(): HTMLElement {
    return this.gui
  }

  refresh(params: ICellRendererParams): boolean {
    const changed = !Object.is(params.value, this.value)
    this.cell = params.eGridCell
    this.show(params)
    if (changed) this.flashes.flash(KEY)
    return true
  }

  destroy(): void {
    this.flashes.dispose()
    this.cell?.classList.remove(FLASHING_CELL_CLASS)
  }

  private show(params: ICellRendererParams): void {
    this.value = params.value
    const shown = params.valueFormatted ?? params.value
    this.gui.textContent = shown === null || shown === undefined ? '' : String(shown)
  }
}
