// Dock views of the real docking library in jsdom. jsdom lays nothing out and has no
// ResizeObserver: the library's element is given the size a test asks for, and resize
// notifications never come (a test changes sizes through the library itself).
import { createApp, defineComponent, h, nextTick, type App, type Component, type Plugin } from 'vue'
import { i18n } from '@/i18n'

let size = { width: 1600, height: 900 }

/** Installs what the library needs of the page; the size is what its element reports. */
export function installDockEnvironment(): void {
  globalThis.ResizeObserver ??= class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  } as unknown as typeof ResizeObserver
  for (const [member, pick] of [
    ['clientWidth', () => size.width],
    ['clientHeight', () => size.height],
  ] as const) {
    Object.defineProperty(HTMLElement.prototype, member, {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains('dock-view-library') ? pick() : 0
      },
    })
  }
}

export function setDockSize(width: number, height: number): void {
  size = { width, height }
}

export interface MountedPage {
  app: App
  root: HTMLElement
  unmount(): void
}

/** Mounts `component` with `props` in an application with the page's texts and `plugins`. */
export function mountPage(
  component: Component,
  props: Record<string, unknown>,
  plugins: Plugin[] = [],
): MountedPage {
  const root = document.createElement('div')
  document.body.appendChild(root)
  const app = createApp(defineComponent({ render: () => h(component, props) }))
  app.use(i18n)
  for (const plugin of plugins) app.use(plugin)
  app.mount(root)
  return {
    app,
    root,
    unmount: () => {
      app.unmount()
      root.remove()
    },
  }
}

/** Waits until `condition` holds, flushing promises and Vue's updates, for at most `ms`. */
export async function until(condition: () => boolean, ms = 5000): Promise<void> {
  const deadline = Date.now() + ms
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('condition not met in time')
    await new Promise((resolve) => setTimeout(resolve, 5))
    await nextTick()
  }
}

export interface BridgeCall {
  command: string
  args: unknown
}

/**
 * A desktop bridge for window `label`: each command answers what its handler returns (a thrown
 * value is the back end's refusal); a command without a handler is refused as unknown.
 */
export function installFakeBridge(
  label: string,
  handlers: Record<string, (args: unknown) => unknown>,
): BridgeCall[] {
  const calls: BridgeCall[] = []
  window.__OZMIRA_SHELL__ = {
    metadata: { currentWindow: { label } },
    invoke: <T>(command: string, args?: unknown): Promise<T> => {
      calls.push({ command, args })
      const handler = handlers[command]
      if (handler === undefined) return Promise.reject(`Command ${command} not found`)
      try {
        return Promise.resolve({ result: handler(args) } as T)
      } catch (refusal) {
        return Promise.reject(refusal)
      }
    },
    listen: () => () => {},
  }
  return calls
}
