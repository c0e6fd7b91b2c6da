// The interface scale as the build applies it: every pixel length written in our own styles and in
// the component library's, in our templates' inline styles and in the lengths they hand to
// components (ui-scale-template.ts), is laid out times the scale the root element carries
// (root-element.ts), so a panel's fixed sizes follow the setting without a line of its own. Text
// sizes follow the text scale and line heights the larger of the two (as the controls' heights
// do), everything else the interface scale. At 100 % every length is the one written. A
// declaration that already names one of the scales was sized by hand and is left as it is.

/** The root element's property each kind of length follows. */
export const UI_SCALE_PROPERTIES = {
  text: '--ui-text-scale',
  control: '--ui-control-scale',
  geometry: '--ui-scale',
} as const

const PIXELS = /(^|[\s,(/+*-])(-?(?:\d+\.?\d*|\.\d+))px\b/g
const HAND_SCALED = /var\(--ui-(?:text-|control-)?scale\b/

// A form's label column holds text: like a control's height, it grows with text larger than the
// geometry, so that a label at a large text size still has room beside its field.
function scaleOf(property: string): string {
  const name = property.toLowerCase()
  if (name.includes('font-size')) return UI_SCALE_PROPERTIES.text
  if (name.includes('line-height') || name.includes('label-width'))
    return UI_SCALE_PROPERTIES.control
  return UI_SCALE_PROPERTIES.geometry
}

/** The declaration's value with each non-zero pixel length multiplied by its scale. */
export function scalePixelLengths(property: string, value: string): string {
  if (!value.includes('px') || HAND_SCALED.test(value) || /url\(/i.test(value)) return value
  const scale = scaleOf(property)
  return value.replace(PIXELS, (whole, before: string, amount: string) =>
    Number(amount) === 0 ? whole : `${before}calc(${amount}px * var(${scale}, 1))`,
  )
}

/** An inline style's declarations, each with its pixel lengths at its scale. */
export function scaleInlineStyle(style: string): string {
  if (!style.includes('px') || /url\(/i.test(style)) return style
  return style
    .split(';')
    .map((declaration) => {
      const colon = declaration.indexOf(':')
      if (colon < 0) return declaration
      const property = declaration.slice(0, colon)
      const value = declaration.slice(colon + 1)
      return `${property}:${scalePixelLengths(property.trim(), value)}`
    })
    .join(';')
}

interface Declaration {
  prop: string
  value: string
  source?: { input?: { file?: string } }
}

/** Whether a style sheet's lengths are scaled: ours and the component library's. */
export function scalesStyleSheet(file: string | undefined): boolean {
  if (file === undefined) return false
  const path = file.replaceAll('\\', '/')
  if (path.includes('/node_modules/')) return path.includes('/node_modules/element-plus/')
  return path.includes('/src/')
}

/** The PostCSS plug-in the build runs over every style sheet. */
export function uiScaleCss(): {
  postcssPlugin: string
  Declaration: (declaration: Declaration) => void
} {
  return {
    postcssPlugin: 'ozmira-ui-scale',
    Declaration(declaration) {
      if (!scalesStyleSheet(declaration.source?.input?.file)) return
      const scaled = scalePixelLengths(declaration.prop, declaration.value)
      if (scaled !== declaration.value) declaration.value = scaled
    },
  }
}
