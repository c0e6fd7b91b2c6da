// What the build makes of a style sheet's pixel lengths: each kind follows its scale, and what
// needs no scaling (zero, hand-scaled values, addresses, other units) is left as written.
import { describe, expect, it } from 'vitest'
import { scalePixelLengths, scalesStyleSheet } from './ui-scale-css'

describe('pixel lengths at the interface scale', () => {
  it.each([
    ['padding', '2px 8px', 'calc(2px * var(--ui-scale, 1)) calc(8px * var(--ui-scale, 1))'],
    ['font-size', '12px', 'calc(12px * var(--ui-text-scale, 1))'],
    ['--el-menu-item-font-size', '14px', 'calc(14px * var(--ui-text-scale, 1))'],
    ['line-height', '24px', 'calc(24px * var(--ui-control-scale, 1))'],
    ['transform', 'translate(-50%,-8px)', 'translate(-50%,calc(-8px * var(--ui-scale, 1)))'],
    ['width', 'calc(100% - .5px)', 'calc(100% - calc(.5px * var(--ui-scale, 1)))'],
    ['box-shadow', '0px 0 1.5px red', '0px 0 calc(1.5px * var(--ui-scale, 1)) red'],
    ['margin', '0 auto', '0 auto'],
    ['width', '50%', '50%'],
    ['height', 'calc(32px * var(--ui-control-scale))', 'calc(32px * var(--ui-control-scale))'],
    ['left', 'calc(100% - 16px * var(--ui-scale, 1))', 'calc(100% - 16px * var(--ui-scale, 1))'],
    ['background', 'url(icon-16px.png) 4px', 'url(icon-16px.png) 4px'],
    ['font-size', '1.2em', '1.2em'],
  ])('%s: %s', (property, value, scaled) => {
    expect(scalePixelLengths(property, value)).toBe(scaled)
  })

  it('scales our style sheets and the component library, no other package', () => {
    expect(
      [
        '/work/app/src/window/shell/WindowShell.vue?vue&type=style&index=0&scoped=true&lang.css',
        '/work/app/src/state/settings/root-settings.css',
        '/work/app/node_modules/element-plus/theme-chalk/el-menu.css',
        '/work/app/node_modules/dockview-core/dist/styles/dockview.css',
        undefined,
      ].map(scalesStyleSheet),
    ).toEqual([true, true, true, false, false])
  })
})
