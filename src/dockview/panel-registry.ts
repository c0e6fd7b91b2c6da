// The one place that maps a dock panel's content component name (`contentComponent` in a layout,
// `component` in a panel definition) to the Vue component that renders it. The panels' own
// modules register themselves here; a dock view asks here for every panel it builds.
//
// A layout may name a component this build does not have (a layout saved by a newer build, a panel
// since removed, a typing slip in a stored file): such a panel shows a placeholder that names the
// page by the title its tab shows (the component's name stays in the element for the program's own
// checks), so the rest of the layout still works and the panel, its title and its place survive
// the next save unchanged.
import {
  defineComponent,
  h,
  markRaw,
  onBeforeUnmount,
  ref,
  type Component,
  type PropType,
} from 'vue'
import type { IDockviewPanelProps, VueComponent } from 'dockview-vue'
import { useI18n } from 'vue-i18n'
import EditableTab from './EditableTab.vue'
import { DEFAULT_TAB_COMPONENT } from './layout-normalize'

const panels = new Map<string, Component>()
const placeholders = new Map<string, Component>()

/** Registers the component that renders panels named `name`; a later registration replaces it. */
export function registerDockPanel(name: string, component: Component): void {
  panels.set(name, markRaw(component))
}

/** Forgets a registration (tests). */
export function unregisterDockPanel(name: string): void {
  panels.delete(name)
}

export function isDockPanelRegistered(name: string): boolean {
  return panels.has(name)
}

function placeholderFor(name: string): Component {
  let placeholder = placeholders.get(name)
  if (placeholder === undefined) {
    placeholder = markRaw(
      defineComponent({
        name: 'UnknownDockPanel',
        props: { params: { type: Object as PropType<IDockviewPanelProps>, default: undefined } },
        setup(props) {
          const { t } = useI18n()
          const api = props.params?.api
          // The tab's title as the user reads it (renamed, or in the language of its preset).
          const title = ref(api?.title ?? '')
          const titleChanged = api?.onDidTitleChange((event) => (title.value = event.title))
          onBeforeUnmount(() => titleChanged?.dispose())
          return () =>
            h('div', { class: 'dock-panel-unknown', 'data-unknown-panel': name }, [
              title.value.trim() === ''
                ? t('dockview.unknownUntitledPanel')
                : t('dockview.unknownPanel', { name: title.value }),
            ])
        },
      }),
    )
    placeholders.set(name, placeholder)
  }
  return placeholder
}

/** The component for panels named `name`: the registered one, else a placeholder naming it. */
export function dockPanelComponent(name: string): Component {
  return panels.get(name) ?? placeholderFor(name)
}

// The docking library looks a name up as a member of the object it was given and fails the whole
// layout on a name it cannot find; these objects answer every name. Vue's own markers ("__v_" names)
// are left to the object itself, so that Vue sees a plain object.
function isVueMarker(name: string | symbol): boolean {
  return typeof name !== 'string' || name.startsWith('__v_')
}

function answeringEveryName(resolve: (name: string) => Component): Record<string, VueComponent> {
  return markRaw(
    new Proxy({} as Record<string, VueComponent>, {
      get: (target, name) =>
        isVueMarker(name) ? Reflect.get(target, name) : resolve(name as string),
      has: (target, name) => !isVueMarker(name) || Reflect.has(target, name),
    }),
  )
}

/**
 * Whether a dock view can show panels named `name`: the registered component, or the placeholder
 * that keeps the panel's definition for a build that has it.
 */
export function canShowDockPanel(name: string): boolean {
  return name !== '' && !isVueMarker(name)
}

/** Content components for a dock view: every name resolves. */
export const dockContentComponents = answeringEveryName(dockPanelComponent)

const editableTab = markRaw(EditableTab)

/** Tab components for a dock view: the editable tab for every name, since it is the only one. */
export const dockTabComponents = answeringEveryName(() => editableTab)

export { DEFAULT_TAB_COMPONENT }
