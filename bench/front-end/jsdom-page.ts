// A jsdom page as the grid benchmarks' window: its globals set before any module that reads them
// (the grid, Vue) is imported, so a benchmark imports this first and everything else after it.
import { JSDOM } from 'jsdom'

const dom = new JSDOM('<!doctype html><div id="grid" style="height:600px;width:1600px"></div>', {
  pretendToBeVisual: true,
})
Object.assign(globalThis, {
  window: dom.window,
  document: dom.window.document,
  navigator: dom.window.navigator,
  Node: dom.window.Node,
  Element: dom.window.Element,
  HTMLElement: dom.window.HTMLElement,
  MutationObserver: dom.window.MutationObserver,
  getComputedStyle: dom.window.getComputedStyle,
  ResizeObserver: class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  },
})
