// The page's savers bundled on their own for the page tests, which run them inside real pages
// beside the built front end (where nothing else reaches them yet): exposed as `window.__savers`.
import { LayoutSaveQueue } from '@/application/workspace/layout-save-queue'
import { PanelStateStore } from '@/application/workspace/panel-state-store'
;(window as unknown as Record<string, unknown>).__savers = { LayoutSaveQueue, PanelStateStore }
