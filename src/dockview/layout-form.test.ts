// @vitest-environment jsdom
// The layouts this program stores are the docking library's own serialized form: the layouts a new
// workspace is seeded with and a "dockview.json" as a user's session left it restore in the
// library and serialize back equal (object members in any order), floating groups included. jsdom
// places nothing, so a floating group's position reads back as zero here: positions are left out,
// and a real page keeps one (desktop/tests/program/dock_host_pages_test.cpp).
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { DockviewVue, type DockviewApi, type SerializedDockview } from 'dockview-vue'
import seeded from './fixtures/seeded-dockview.json'
import stored from './fixtures/stored-dockview.json'
import { installDockEnvironment, mountPage, setDockSize, until } from './__tests__/dock-page'
import { dockContentComponents, dockTabComponents } from './panel-registry'

type LayoutFile = {
  dockview_layouts: Record<string, { label: string; layouts: Record<string, SerializedDockview> }>
}

function layoutsOf(name: string, file: LayoutFile) {
  return Object.entries(file.dockview_layouts).flatMap(([label, window]) =>
    Object.entries(window.layouts).map(([key, layout]) => ({
      name: `${name} ${label} ${key}`,
      layout,
    })),
  )
}

function withoutFloatingPositions(layout: SerializedDockview): SerializedDockview {
  if (layout.floatingGroups === undefined) return layout
  return {
    ...layout,
    floatingGroups: layout.floatingGroups.map(({ data }) => ({
      data,
      position: { left: 0, top: 0, width: 0, height: 0 },
    })),
  }
}

async function restoreAndSerialize(layout: SerializedDockview): Promise<SerializedDockview> {
  setDockSize(layout.grid.width, layout.grid.height)
  let api: DockviewApi | undefined
  const host = defineComponent({
    setup: () => () =>
      h(DockviewVue, {
        class: 'dock-view-library',
        components: dockContentComponents,
        tabComponents: dockTabComponents,
        onReady: (event: { api: DockviewApi }) => {
          api = event.api
        },
      }),
  })
  const page = mountPage(host, {})
  try {
    await until(() => api !== undefined)
    api!.fromJSON(structuredClone(layout))
    // What is saved is the layout as JSON text.
    return JSON.parse(JSON.stringify(api!.toJSON())) as SerializedDockview
  } finally {
    page.unmount()
  }
}

beforeAll(() => installDockEnvironment())

describe('stored layouts in the docking library', () => {
  it.each([
    ...layoutsOf('seeded', seeded as LayoutFile),
    ...layoutsOf('stored', stored as unknown as LayoutFile),
  ])('$name restores and serializes back equal', async ({ layout }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const back = await restoreAndSerialize(layout)
    expect(withoutFloatingPositions(back)).toEqual(withoutFloatingPositions(layout))
  })
})
