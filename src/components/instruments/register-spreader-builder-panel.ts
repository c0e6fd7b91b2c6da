// The spreader builder in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { SPREADER_BUILDER_PANEL_KEY } from './spreader-builder-panel-key'

export function registerSpreaderBuilderPanel(): void {
  registerDockPanel(
    SPREADER_BUILDER_PANEL_KEY,
    defineAsyncComponent(() => import('./SpreaderBuilderPanel.vue')),
  )
}
