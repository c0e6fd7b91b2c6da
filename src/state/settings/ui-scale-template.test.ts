// What the build makes of the lengths a template writes: an inline style's and those handed to a
// component as a length property follow their scale; what is no such length (a bound value, a
// plain element's attribute, another unit, a hand-scaled value, a property that is no length) is
// left as written.
import { describe, expect, it } from 'vitest'
import { compileTemplate } from 'vue/compiler-sfc'
import { uiScaleTemplateTransform } from './ui-scale-template'

const compiled = (source: string) =>
  compileTemplate({
    source,
    filename: 'Panel.vue',
    id: 'panel',
    compilerOptions: { nodeTransforms: [uiScaleTemplateTransform] },
  }).code

describe('lengths written in a template at the interface scale', () => {
  it.each([
    ['<ElDialog width="360px" />', 'width: "calc(360px * var(--ui-scale, 1))"'],
    ['<el-dialog width="360px" />', 'width: "calc(360px * var(--ui-scale, 1))"'],
    [
      '<ElForm label-width="96px" size="small" />',
      '"label-width": "calc(96px * var(--ui-control-scale, 1))"',
    ],
    ['<ElScrollbar max-height="300px" />', '"max-height": "calc(300px * var(--ui-scale, 1))"'],
    [
      '<div style="width: 600px; font-size: 12px; margin: 0 auto"></div>',
      '{"width":"calc(600px * var(--ui-scale, 1))","font-size":"calc(12px * var(--ui-text-scale, 1))","margin":"0 auto"}',
    ],
    ['<ElDialog width="80%" />', 'width: "80%"'],
    [
      '<ElDialog width="min(calc(480px * var(--ui-scale, 1)), 92vw)" />',
      'width: "min(calc(480px * var(--ui-scale, 1)), 92vw)"',
    ],
    ['<ElPopover :width="260" />', 'width: 260'],
    ['<div :style="{ left: `${x}px` }"></div>', 'left: `${_ctx.x}px`'],
    ['<img width="16px" />', 'width: "16px"'],
    ['<ElInput placeholder="10px" />', 'placeholder: "10px"'],
  ])('%s', (source, written) => {
    expect(compiled(source)).toContain(written)
  })
})
