// A contract cell that also shows the contract's monitors: the formatted contract, then a bell for
// its enabled value rules and two opposed arrows for its enabled comparison rules (warning style
// while one of them has an active alert). A click opens a monitoring window for the contract on
// that category; it never selects the row. The cell is built in the DOM directly, so its text is
// there as soon as the grid draws the row (a grid of many rows mounts no component per cell), and
// only its buttons follow the monitoring store.
import type { ICellRendererComp, ICellRendererParams } from 'ag-grid-community'
import { watch, type WatchStopHandle } from 'vue'
import { monitorWindowTitle } from '@/application/monitoring/use-price-monitor-context-actions'
import { i18n } from '@/i18n'
import { useMonitorStore } from '@/state/monitoring/monitorStore'
import { openMonitorWindow } from '@/window/window-openers'
import { MONITOR_CATEGORIES, type MonitorCategory } from './monitorPresentation'
import './monitor-marks.css'

export type MonitorContractCellParams<T> = ICellRendererParams<T> & {
  symbolOf: (row: T) => string
}

const GLYPHS: Record<MonitorCategory, string> = { value: '🔔', comparison: '⇄' }

export class MonitorContractCell<T> implements ICellRendererComp<T> {
  private readonly gui = document.createElement('span')
  private readonly text = document.createElement('span')
  private readonly marks = document.createElement('span')
  private params!: MonitorContractCellParams<T>
  private stop: WatchStopHandle | undefined
  private opening = false

  init(params: MonitorContractCellParams<T>): void {
    this.gui.className = 'monitor-contract-cell'
    this.text.className = 'monitor-contract-cell-text'
    this.marks.className = 'monitor-contract-cell-marks'
    this.gui.append(this.text, this.marks)
    // The buttons' clicks, presses and double clicks stay in the cell.
    for (const type of ['click', 'mousedown', 'dblclick'])
      this.marks.addEventListener(type, (event) => event.stopPropagation())
    this.take(params)
    const store = useMonitorStore()
    // Redrawn only when what the buttons show changed, not on every snapshot.
    this.stop = watch(
      () => {
        const types = store.monitorTypesByContract.get(this.symbol())
        const marks = MONITOR_CATEGORIES.map((c) => `${types?.[c]?.enabled}:${types?.[c]?.active}`)
        return [...marks, store.busy, store.snapshot.ready, i18n.global.locale.value].join('|')
      },
      () => this.drawMarks(),
      { immediate: true },
    )
  }

  getGui(): HTMLElement {
    return this.gui
  }

  refresh(params: MonitorContractCellParams<T>): boolean {
    const before = this.symbol()
    this.take(params)
    if (this.symbol() !== before) this.drawMarks()
    return true
  }

  destroy(): void {
    this.stop?.()
  }

  private take(params: MonitorContractCellParams<T>): void {
    this.params = params
    this.text.textContent = params.valueFormatted ?? String(params.value ?? '')
  }

  private symbol(): string {
    const row = this.params.data
    return row === undefined ? '' : this.params.symbolOf(row).trim()
  }

  private drawMarks(): void {
    const store = useMonitorStore()
    const t = i18n.global.t
    const symbol = this.symbol()
    const types = store.monitorTypesByContract.get(symbol)
    const disabled = this.opening || store.busy || !store.snapshot.ready
    const buttons: HTMLButtonElement[] = []
    for (const category of MONITOR_CATEGORIES) {
      const mark = types?.[category]
      if (mark === undefined || mark.enabled === 0) continue
      const label = t(`monitoring.categories.${category}`)
      const tooltip =
        t('priceMonitor.typeMonitors', { type: label, count: mark.enabled }) +
        (mark.active ? ` · ${t('monitoring.marks.conditionMet')}` : '')
      const button = document.createElement('button')
      button.type = 'button'
      button.className = `monitor-mark monitor-mark--${mark.active ? 'warning' : 'primary'}`
      button.textContent = GLYPHS[category]
      button.title = tooltip
      button.setAttribute('aria-label', tooltip)
      button.dataset.test = `monitor-mark-${category}`
      button.disabled = disabled
      button.addEventListener('click', () => void this.open(symbol, category, label))
      buttons.push(button)
    }
    this.marks.replaceChildren(...buttons)
  }

  private async open(symbol: string, category: MonitorCategory, label: string): Promise<void> {
    const store = useMonitorStore()
    if (this.opening || store.busy || !store.snapshot.ready) return
    this.opening = true
    this.drawMarks()
    try {
      await openMonitorWindow(symbol, monitorWindowTitle(label, symbol), category)
    } catch (failure) {
      console.warn('[Monitor] monitoring window did not open', failure)
    } finally {
      this.opening = false
      this.drawMarks()
    }
  }
}
