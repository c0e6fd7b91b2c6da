// A guide's Markdown as the article shows it. The guides ship with the program, but a guide is
// still text that the web view turns into DOM, so nothing of it reaches the page except through
// this renderer: raw HTML stays text, a link leaves the program only for an http(s) address (other
// schemes show their text), and every attribute is written by the renderer, escaped.
import MarkdownIt from 'markdown-it'
import type {
  Env,
  MarkdownIt as MarkdownRenderer,
  StateBlock,
  StateCore,
  StateInline,
  Token,
} from 'markdown-it'
import { resolveUserGuideAssetUrl } from './user-guides-catalog'

/** A second- or third-level heading of an article, for its "On this page" list. */
export interface MarkdownHeading {
  id: string
  text: string
  level: 2 | 3
}

export interface RenderedMarkdown {
  html: string
  headings: MarkdownHeading[]
}

/** The kinds of control a guide can name inline: `{{button:Connect}}`. */
export const CONTROL_MARKER_KINDS = ['button', 'dropdown', 'input', 'choice'] as const

type CalloutKind = 'note' | 'tip' | 'important' | 'warning' | 'caution' | 'info' | 'danger'

const CALLOUT_TITLES: Readonly<Record<CalloutKind, string>> = {
  note: 'Note',
  tip: 'Tip',
  important: 'Important',
  warning: 'Warning',
  caution: 'Caution',
  info: 'Info',
  danger: 'Danger',
}

interface GuideEnv extends Env {
  guidePath?: string
  headings?: MarkdownHeading[]
}

/**
 * The guide's text without its header: the title line (shown by the article's own header), the
 * blank lines after it, a quoted metadata line whose first field is "Version" in bold, the blank
 * lines after that, and one rule of three or more hyphens right after them.
 */
export function stripGuideHeader(text: string): string {
  const lines = text.split(/\r?\n/)
  let at = 0
  const skipBlank = (): void => {
    while (at < lines.length && (lines[at] ?? '').trim() === '') at += 1
  }
  let dropped = false
  if (/^# /.test(lines[0] ?? '')) {
    at = 1
    dropped = true
    skipBlank()
  }
  if (/^\s*>\s*\*\*Version(?::\*\*|\*\*:)/.test(lines[at] ?? '')) {
    at += 1
    dropped = true
    skipBlank()
  }
  if (dropped && /^-{3,}\s*$/.test(lines[at] ?? '')) at += 1
  return lines.slice(at).join('\n')
}

const EXPLICIT_ID = /\s*\{#([A-Za-z][\w-]*)\}\s*$/

// Before the inline pass: an explicit `{#id}` at the end of a heading is taken off its text.
function takeExplicitIds(state: StateCore): void {
  const { tokens } = state
  for (let i = 0; i < tokens.length; i += 1) {
    const open = tokens[i]
    const inline = tokens[i + 1]
    if (open?.type !== 'heading_open' || inline?.type !== 'inline') continue
    const match = EXPLICIT_ID.exec(inline.content)
    if (!match) continue
    inline.content = inline.content.slice(0, match.index)
    open.meta = { ...open.meta, explicitId: match[1] }
  }
}

function plainText(children: readonly Token[] | null): string {
  let text = ''
  for (const child of children ?? []) {
    if (child.type === 'text' || child.type === 'code_inline' || child.type === 'guide_control')
      text += child.content
    else if (child.type === 'softbreak' || child.type === 'hardbreak') text += ' '
  }
  return text.trim()
}

/** The id a heading's text gives: lower-cased, letters, digits and single hyphens only. */
export function headingSlug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, '')
    .replace(/[\s-]+/g, '-')
}

// After the inline pass: every second- and third-level heading gets its id (explicit, else from
// its text, else "section-<n>"), a repeated one with "-2", "-3", ... appended.
function assignHeadingIds(state: StateCore): void {
  const env = state.env as GuideEnv
  const headings: MarkdownHeading[] = []
  const used = new Set<string>()
  const { tokens } = state
  for (let i = 0; i < tokens.length; i += 1) {
    const open = tokens[i]
    if (open?.type !== 'heading_open' || (open.tag !== 'h2' && open.tag !== 'h3')) continue
    const text = plainText(tokens[i + 1]?.children ?? null)
    const explicit = open.meta?.explicitId
    const base =
      (typeof explicit === 'string' ? explicit : headingSlug(text)) ||
      `section-${headings.length + 1}`
    let id = base
    for (let count = 2; used.has(id); count += 1) id = `${base}-${count}`
    used.add(id)
    open.attrSet('id', id)
    headings.push({ id, text, level: open.tag === 'h2' ? 2 : 3 })
  }
  env.headings = headings
}

// Where each link and picture leads: a reference inside the guides folder becomes the served
// address of its file; an http(s) address and a served file open in a new window without access
// to this page; "#id" stays in the article; anything else shows only its text.
function resolveTargets(state: StateCore): void {
  const env = state.env as GuideEnv
  const resolve = (reference: string): string =>
    env.guidePath === undefined ? reference : resolveUserGuideAssetUrl(env.guidePath, reference)
  for (const block of state.tokens) {
    if (block.type !== 'inline' || !block.children) continue
    const opened: Token[] = []
    for (const token of block.children) {
      if (token.type === 'link_open') {
        opened.push(token)
        const href = resolve(String(token.attrGet('href') ?? ''))
        if (href.startsWith('#') && href.length > 1) {
          token.attrSet('href', href)
          token.attrSet('data-guide-anchor', href.slice(1))
        } else if (/^https?:\/\//i.test(href) || (href.startsWith('/') && !href.startsWith('//'))) {
          token.attrSet('href', href)
          token.attrSet('target', '_blank')
          token.attrSet('rel', 'noopener noreferrer')
        } else {
          token.hidden = true
        }
      } else if (token.type === 'link_close') {
        const open = opened.pop()
        if (open?.hidden) token.hidden = true
      } else if (token.type === 'image') {
        token.attrSet('src', resolve(String(token.attrGet('src') ?? '')))
        token.attrSet('loading', 'lazy')
      }
    }
  }
}

// A paragraph that holds only a picture becomes the picture's figure.
function markFigures(state: StateCore): void {
  const { tokens } = state
  for (let i = 1; i + 1 < tokens.length; i += 1) {
    const inline = tokens[i]
    const children = inline?.children ?? []
    if (
      inline?.type !== 'inline' ||
      tokens[i - 1]?.type !== 'paragraph_open' ||
      children.length !== 1 ||
      children[0]?.type !== 'image'
    )
      continue
    ;(tokens[i - 1] as Token).hidden = true
    ;(tokens[i + 1] as Token).hidden = true
    ;(children[0] as Token).meta = { figure: true }
  }
}

// A quoted block that begins with [!NOTE], [!TIP], [!IMPORTANT], [!WARNING] or [!CAUTION] is a
// callout of that kind.
function markQuotedCallouts(state: StateCore): void {
  const { tokens } = state
  for (let i = 0; i < tokens.length; i += 1) {
    const open = tokens[i]
    const inline = tokens[i + 2]
    if (
      open?.type !== 'blockquote_open' ||
      tokens[i + 1]?.type !== 'paragraph_open' ||
      inline?.type !== 'inline'
    )
      continue
    const match = /^\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\][ \t]*(?:\n|$)/i.exec(inline.content)
    if (!match) continue
    const kind = (match[1] as string).toLowerCase() as CalloutKind
    inline.content = inline.content.slice(match[0].length)
    if (inline.content.trim() === '') {
      ;(tokens[i + 1] as Token).hidden = true
      ;(tokens[i + 3] as Token).hidden = true
    }
    let depth = 0
    for (let j = i; j < tokens.length; j += 1) {
      const token = tokens[j] as Token
      if (token.type === 'blockquote_open') depth += 1
      else if (token.type === 'blockquote_close' && --depth === 0) {
        token.type = 'guide_callout_close'
        break
      }
    }
    open.type = 'guide_callout_open'
    open.meta = { kind, title: CALLOUT_TITLES[kind] }
  }
}

const FENCED_CALLOUT =
  /^(:{3,})[ \t]*(note|tip|info|warning|danger)(?:[ \t]*\[([^\]\n]*)\])?[ \t]*$/i

// A block fenced by a line of three or more colons with a type (and a title in brackets), closed
// by a line of the same colons; unclosed, it runs to the end of its container, as a code fence.
function fencedCallout(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  if ((state.sCount[startLine] ?? 0) - state.blkIndent >= 4) return false
  const start = (state.bMarks[startLine] ?? 0) + (state.tShift[startLine] ?? 0)
  const open = FENCED_CALLOUT.exec(state.src.slice(start, state.eMarks[startLine]))
  if (!open) return false
  if (silent) return true
  const fence = open[1] as string
  const kind = (open[2] as string).toLowerCase() as CalloutKind
  let next = startLine
  let closed = false
  while (++next < endLine) {
    const from = (state.bMarks[next] ?? 0) + (state.tShift[next] ?? 0)
    const to = state.eMarks[next] ?? from
    if (from < to && (state.sCount[next] ?? 0) < state.blkIndent) break
    if ((state.sCount[next] ?? 0) - state.blkIndent >= 4) continue
    if (state.src.slice(from, to).trim() === fence) {
      closed = true
      break
    }
  }
  const parentType = state.parentType
  const lineMax = state.lineMax
  state.parentType = 'guide_callout'
  state.lineMax = next
  const opening = state.push('guide_callout_open', 'div', 1)
  opening.block = true
  opening.markup = fence
  opening.map = [startLine, next]
  opening.meta = { kind, title: open[3]?.trim() || CALLOUT_TITLES[kind] }
  state.md.block.tokenize(state, startLine + 1, next)
  const closing = state.push('guide_callout_close', 'div', -1)
  closing.block = true
  closing.markup = fence
  state.parentType = parentType
  state.lineMax = lineMax
  state.line = next + (closed ? 1 : 0)
  return true
}

const CONTROL_MARKER = new RegExp(`^\\{\\{(${CONTROL_MARKER_KINDS.join('|')}):([^{}\\n]+?)\\}\\}`)

function controlMarker(state: StateInline, silent: boolean): boolean {
  if (state.src.charCodeAt(state.pos) !== 0x7b) return false
  const match = CONTROL_MARKER.exec(state.src.slice(state.pos))
  if (!match) return false
  if (!silent) {
    const token = state.push('guide_control', '', 0)
    token.content = (match[2] as string).trim()
    token.meta = { kind: match[1] }
  }
  state.pos += match[0].length
  return true
}

function createRenderer(): MarkdownRenderer {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: true })
  const escape = md.utils.escapeHtml
  md.block.ruler.before('fence', 'guide_callout', fencedCallout, {
    alt: ['paragraph', 'reference', 'blockquote', 'list'],
  })
  md.inline.ruler.before('emphasis', 'guide_control', controlMarker)
  md.core.ruler.after('block', 'guide_quoted_callouts', markQuotedCallouts)
  md.core.ruler.before('inline', 'guide_explicit_ids', takeExplicitIds)
  md.core.ruler.push('guide_heading_ids', assignHeadingIds)
  md.core.ruler.push('guide_targets', resolveTargets)
  md.core.ruler.push('guide_figures', markFigures)

  const rules = md.renderer.rules
  rules.guide_control = (tokens, idx) => {
    const token = tokens[idx] as Token
    const kind = String(token.meta?.kind ?? 'button')
    return `<span class="guide-control guide-control--${kind}">${escape(token.content)}</span>`
  }
  rules.guide_callout_open = (tokens, idx) => {
    const meta = (tokens[idx] as Token).meta ?? {}
    const kind = String(meta.kind ?? 'note')
    const title = escape(String(meta.title ?? ''))
    return `<div class="guide-callout guide-callout--${kind}" role="note"><p class="guide-callout__title">${title}</p>\n`
  }
  rules.guide_callout_close = () => '</div>\n'
  rules.table_open = () => '<div class="guide-table-scroll"><table>\n'
  rules.table_close = () => '</table></div>\n'
  const image = rules.image
  rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx] as Token
    const img = image
      ? image(tokens, idx, options, env, self)
      : self.renderToken(tokens, idx, options)
    if (token.meta?.figure !== true) return img
    const caption = self.renderInlineAsText(token.children ?? [], options, env)
    return `<figure class="guide-figure">${img}${caption === '' ? '' : `<figcaption>${caption}</figcaption>`}</figure>\n`
  }
  return md
}

let renderer: MarkdownRenderer | undefined

/**
 * The guide's text as HTML, with the headings its "On this page" lists. `guidePath` (the file's
 * path below the guides folder) resolves the references inside the guide.
 */
export function renderMarkdownDocument(text: string, guidePath?: string): RenderedMarkdown {
  renderer ??= createRenderer()
  const env: GuideEnv = { guidePath }
  const html = renderer.render(stripGuideHeader(text), env)
  return { html, headings: env.headings ?? [] }
}

export function renderMarkdown(text: string, guidePath?: string): string {
  return renderMarkdownDocument(text, guidePath).html
}

export function extractMarkdownHeadings(text: string): MarkdownHeading[] {
  return renderMarkdownDocument(text).headings
}
