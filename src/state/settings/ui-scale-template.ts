// The interface scale in our templates, applied by the build as it is to our style sheets
// (ui-scale-css.ts): a pixel length written in an element's inline style, or handed to a
// component as a length (a dialog's or a popover's `width`, a form's `label-width`, a
// `min-height`, ...), is laid out at the scale, so that no such number needs a line of its own.
// Only what the template writes as text is rewritten; a bound value is the script's, which sizes
// it through the same scales (ui-lengths.ts).
import type { CompilerOptions } from 'vue/compiler-sfc'
import { scaleInlineStyle, scalePixelLengths } from './ui-scale-css'

type NodeTransform = NonNullable<CompilerOptions['nodeTransforms']>[number]

// The compiler's node kinds this transform reads (its NodeTypes and ElementTypes).
const ELEMENT = 1
const ATTRIBUTE = 6
const DIRECTIVE = 7
const SIMPLE_EXPRESSION = 4
const COMPONENT = 1

/** A component's property that takes a length: `width`, `min-width`, `label-width`, `height`... */
const LENGTH_PROPERTY = /(?:^|-)(?:width|height)$/i

interface TemplateNode {
  type: number
  tagType?: number
  props?: TemplateProp[]
}

type TemplateProp =
  | { type: typeof ATTRIBUTE; name: string; value?: { content: string } }
  | {
      type: typeof DIRECTIVE
      name: string
      arg?: { type: number; content: string; isStatic?: boolean }
      exp?: { type: number; content: string; isStatic?: boolean }
    }

// The page's compiler has already turned a written `style="..."` into a bound object of the
// declarations, given as JSON text; anything else bound to `style` is the script's.
function scaleWrittenStyleObject(json: string): string {
  let declarations: unknown
  try {
    declarations = JSON.parse(json)
  } catch {
    return json
  }
  if (typeof declarations !== 'object' || declarations === null || Array.isArray(declarations))
    return json
  const scaled: Record<string, unknown> = {}
  for (const [property, value] of Object.entries(declarations))
    scaled[property] =
      typeof value === 'string' ? scalePixelLengths(cssPropertyName(property), value) : value
  return JSON.stringify(scaled)
}

// The object's keys are as written ("font-size"), or camel-cased where the compiler made them so.
function cssPropertyName(key: string): string {
  return key.startsWith('--') ? key : key.replace(/[A-Z]/g, (upper) => `-${upper.toLowerCase()}`)
}

export const uiScaleTemplateTransform: NodeTransform = (raw) => {
  const node = raw as unknown as TemplateNode
  if (node.type !== ELEMENT || !node.props) return
  for (const prop of node.props) {
    if (prop.type === ATTRIBUTE) {
      const value = prop.value
      if (!value) continue
      if (prop.name === 'style') value.content = scaleInlineStyle(value.content)
      else if (node.tagType === COMPONENT && LENGTH_PROPERTY.test(prop.name))
        value.content = scalePixelLengths(prop.name, value.content)
    } else if (
      prop.type === DIRECTIVE &&
      prop.name === 'bind' &&
      prop.arg?.type === SIMPLE_EXPRESSION &&
      prop.arg.isStatic === true &&
      prop.arg.content === 'style' &&
      prop.exp?.type === SIMPLE_EXPRESSION &&
      prop.exp.content.startsWith('{"')
    ) {
      prop.exp.content = scaleWrittenStyleObject(prop.exp.content)
    }
  }
}
