// The user guides that ship with the front end (docs/public-user-guides, Markdown in English and
// Chinese) as the catalogue the guides view lists: each guide read for its metadata, the file of
// the interface language chosen (English where no other exists), the guides that do not fit this
// installation left out (adapter kinds not configured, the other edition, internal readers), in
// the order of their groups. Nothing here talks to the back end.

export const GUIDES_FOLDER = '/docs/public-user-guides/'

/** One guide file: its path below the guides folder ("en/app-shell/ctp-connections.md") and text. */
export interface UserGuideFile {
  path: string
  text: string
}

export type TerminalScope = 'all' | 'terminal' | 'desktop'

export interface UserGuideItem {
  id: string
  title: string
  content: string
  lastUpdated: string | null
  domain: string
  group: string
  order: number
  summary: string | null
  locale: 'en' | 'zh'
  path: string
  /** The adapter kinds the guide is about; empty: every kind. */
  adapterScopes: string[]
  terminalScope: TerminalScope
  keywords: string[]
  audience: string
  internalOnly: boolean
}

/** What decides which guides fit this installation. */
export interface UserGuideFilterContext {
  /** The configured adapter kinds, trimmed and lower-cased. */
  adapterKinds: readonly string[]
  /** Whether this is the terminal edition; undefined while the product name is not known. */
  terminalEdition: boolean | undefined
  showAllAdapterGuides: boolean
  showInternalGuides: boolean
}

export const USER_GUIDE_GROUPS: Readonly<
  Record<string, { order: number; en: string; zh: string }>
> = {
  'getting-started': { order: 10, en: 'Start Here', zh: '开始使用' },
  'connections-application': { order: 20, en: 'Connections & Application', zh: '连接与应用' },
  'dashboard-watchlist': { order: 30, en: 'Dashboard & Watchlist', zh: '仪表盘与自选列表' },
  'workspace-settings': { order: 40, en: 'Workspace & Settings', zh: '工作区与设置' },
  'market-data-contracts': { order: 50, en: 'Market Data & Contracts', zh: '行情与合约' },
  'market-depth-dom': { order: 60, en: 'Market Depth & DOM', zh: '市场深度与 DOM' },
  charts: { order: 70, en: 'Charts', zh: '图表' },
  options: { order: 80, en: 'Options', zh: '期权' },
  'spreader-builder': { order: 90, en: 'Spreader Builder', zh: '策略合约管理' },
  'order-entry': { order: 100, en: 'Order Entry', zh: '订单录入' },
  'trading-orders': { order: 110, en: 'Trading & Orders', zh: '交易与订单' },
  positions: { order: 120, en: 'Positions', zh: '持仓' },
  'activity-records': { order: 130, en: 'Activity & Records', zh: '活动与记录' },
  'vkm-strategies': { order: 140, en: 'VKM Strategies', zh: 'VKM 策略' },
  statistics: { order: 150, en: 'Statistics', zh: '统计' },
}

/** The label of a navigation group in `locale`; a group the table lacks shows its key. */
export function userGuideGroupLabel(group: string, locale: string): string {
  const known = USER_GUIDE_GROUPS[group]
  if (!known) return group
  return locale.toLowerCase().startsWith('zh') ? known.zh : known.en
}

const ADAPTER_KINDS = ['vkm', 'cqg', 'ctp', 'tt']
const LAST = Number.MAX_SAFE_INTEGER

interface GuidePath {
  locale: 'en' | 'zh'
  domain: string
  slug: string
}

/** Locale, domain and slug of a guide file's path below the guides folder. */
export function parseGuidePath(path: string): GuidePath {
  const parts = path.split('/').filter((part) => part !== '')
  const file = parts.pop() ?? ''
  let locale: 'en' | 'zh' = 'en'
  if (parts[0] === 'zh' || parts[0] === 'en') locale = parts.shift() as 'en' | 'zh'
  return {
    locale,
    domain: parts.length > 0 ? parts.join('/') : 'general',
    slug: file.replace(/\.md$/, ''),
  }
}

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/**
 * A metadata field on any line: the label in bold followed by a colon (or with the colon inside
 * the bold), or the plain label and a colon, then a blank and the value up to the next blank (or
 * "&nbsp;") before a vertical bar, or to the end of the line.
 */
export function readGuideField(text: string, label: string): string | undefined {
  const name = escapeForPattern(label)
  const pattern = new RegExp(
    `(?:\\*\\*${name}\\*\\*:|\\*\\*${name}:\\*\\*|(?<![\\p{L}\\p{N}*])${name}:)[ \\t]+(.*?)(?=(?:[ \\t]|&nbsp;)\\||$)`,
    'imu',
  )
  const value = pattern.exec(text)?.[1]?.trim()
  return value === undefined || value === '' ? undefined : value
}

function keyOf(value: string): string {
  return value.trim().toLowerCase().replace(/\s+/g, '-')
}

function validDate(value: string | undefined): string | null {
  const match = value ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim()) : null
  if (!match) return null
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])]
  const date = new Date(Date.UTC(year, month - 1, day))
  return date.getUTCFullYear() === year &&
    date.getUTCMonth() === month - 1 &&
    date.getUTCDate() === day
    ? (match[0] as string)
    : null
}

function lastVerified(text: string): string | null {
  const field = readGuideField(text, 'Last Verified')
  if (field !== undefined) return validDate(field)
  const listed = /^\s*[-*+]\s+last verified:\s*(.*)$/im.exec(text)?.[1]
  return validDate(listed?.trim())
}

/** Whether the readers named are the program's makers rather than its users. */
export function isInternalAudience(audience: string): boolean {
  return (
    /\b(?:internal|operators?|support|qa|engineering)\b/i.test(audience) ||
    /操作人员|运维|内部|支持|工程/.test(audience)
  )
}

function adapterScopes(value: string | undefined): string[] {
  if (value === undefined) return []
  const lowered = value.toLowerCase()
  if (/adapter-agnostic|shared|all/.test(lowered)) return []
  return [...new Set(lowered.split(/[\s,]+/).filter((kind) => kind !== ''))]
}

function terminalScope(value: string | undefined): TerminalScope {
  const lowered = value?.toLowerCase() ?? ''
  if (lowered.includes('all') || lowered.includes('shared')) return 'all'
  if (lowered.includes('terminal')) return 'terminal'
  if (lowered.includes('desktop') || lowered.includes('gui')) return 'desktop'
  return 'all'
}

function guideOrder(value: string | undefined): number {
  if (value === undefined || !/^\d+$/.test(value.trim())) return LAST
  const order = Number(value.trim())
  return Number.isSafeInteger(order) ? order : LAST
}

function audienceOf(text: string): string {
  return (
    readGuideField(text, 'Audience') ??
    readGuideField(text, '对象') ??
    readGuideField(text, '读者') ??
    'End Users'
  )
}

function domainOf(file: UserGuideFile, path: GuidePath): string {
  const stated = readGuideField(file.text, 'Content Format') ?? readGuideField(file.text, 'Domain')
  return stated === undefined ? path.domain : keyOf(stated)
}

function itemOf(file: UserGuideFile): UserGuideItem {
  const path = parseGuidePath(file.path)
  const domain = domainOf(file, path)
  const group = readGuideField(file.text, 'Guide Group')
  const audience = audienceOf(file.text)
  const keywords = (readGuideField(file.text, 'Adapter Keywords') ?? '')
    .toLowerCase()
    .split(/[\s,]+/)
    .filter((word) => ADAPTER_KINDS.includes(word))
  return {
    id: domain === 'general' ? path.slug : `${domain}/${path.slug}`,
    title: /^# (.+)$/m.exec(file.text)?.[1]?.trim() || path.slug,
    content: file.text,
    lastUpdated: lastVerified(file.text),
    domain,
    group: group === undefined ? domain : keyOf(group),
    order: guideOrder(readGuideField(file.text, 'Guide Order')),
    summary: readGuideField(file.text, 'Guide Summary') ?? null,
    locale: path.locale,
    path: file.path,
    adapterScopes: adapterScopes(readGuideField(file.text, 'Adapter Scope')),
    terminalScope: terminalScope(readGuideField(file.text, 'Terminal Scope')),
    keywords: [...new Set(keywords)],
    audience,
    internalOnly: isInternalAudience(audience),
  }
}

export function shouldShowUserGuide(
  guide: UserGuideItem,
  context: UserGuideFilterContext,
): boolean {
  if (guide.internalOnly && !context.showInternalGuides) return false
  if (
    guide.adapterScopes.length > 0 &&
    !context.showAllAdapterGuides &&
    !guide.adapterScopes.some((kind) => context.adapterKinds.includes(kind))
  )
    return false
  if (guide.terminalScope === 'all') return true
  if (context.terminalEdition === undefined) return guide.terminalScope === 'desktop'
  return context.terminalEdition === (guide.terminalScope === 'terminal')
}

function groupRank(items: readonly UserGuideItem[]): Map<string, [number, number]> {
  const rank = new Map<string, [number, number]>()
  for (const item of items) {
    const known = USER_GUIDE_GROUPS[item.group]
    const before = rank.get(item.group)
    if (known) rank.set(item.group, [known.order, 0])
    else rank.set(item.group, [LAST, Math.min(before?.[1] ?? LAST, item.order)])
  }
  return rank
}

/** The guides of `locale` that fit `context`, in the order the view lists them. */
export function createUserGuidesCatalog(
  files: readonly UserGuideFile[],
  locale: string,
  context: UserGuideFilterContext,
): UserGuideItem[] {
  const wanted: 'en' | 'zh' = locale.toLowerCase().startsWith('zh') ? 'zh' : 'en'
  const byGuide = new Map<string, UserGuideFile[]>()
  for (const file of files) {
    const path = parseGuidePath(file.path)
    if (path.slug === 'TEMPLATE') continue
    if (isInternalAudience(audienceOf(file.text)) && !context.showInternalGuides) continue
    const key = `${domainOf(file, path)}\n${path.slug}`
    byGuide.set(key, [...(byGuide.get(key) ?? []), file])
  }
  const items: UserGuideItem[] = []
  for (const versions of byGuide.values()) {
    const pick =
      versions.find((file) => parseGuidePath(file.path).locale === wanted) ??
      versions.find((file) => parseGuidePath(file.path).locale === 'en') ??
      versions[0]
    if (pick) items.push(itemOf(pick))
  }
  const shown = items.filter((item) => shouldShowUserGuide(item, context))
  const rank = groupRank(shown)
  const collator = new Intl.Collator(wanted === 'zh' ? 'zh-CN' : 'en')
  return shown.sort((a, b) => {
    const [ra, sa] = rank.get(a.group) ?? [LAST, LAST]
    const [rb, sb] = rank.get(b.group) ?? [LAST, LAST]
    return (
      ra - rb ||
      sa - sb ||
      (ra === LAST ? a.group.localeCompare(b.group) : 0) ||
      a.order - b.order ||
      collator.compare(a.title, b.title)
    )
  })
}

// The guide table, built when the front end is built: texts loaded when asked, the files guides
// refer to served as assets of their own.
const guideTexts = import.meta.glob<string>('/docs/public-user-guides/**/*.md', {
  query: '?raw',
  import: 'default',
})
const guideAssets = import.meta.glob<string>(
  '/docs/public-user-guides/**/*.{png,jpg,jpeg,gif,svg,webp,pdf,mp3,wav,ogg,mp4,webm}',
  { query: '?url', import: 'default', eager: true },
)

/** Every guide file's text, for building the catalogue. */
export async function loadUserGuideFiles(): Promise<UserGuideFile[]> {
  const entries = Object.entries(guideTexts)
  return Promise.all(
    entries.map(async ([key, load]) => ({
      path: key.slice(GUIDES_FOLDER.length),
      text: await load(),
    })),
  )
}

export async function loadUserGuidesCatalogAsync(
  locale: string,
  context: UserGuideFilterContext,
): Promise<UserGuideItem[]> {
  return createUserGuidesCatalog(await loadUserGuideFiles(), locale, context)
}

/** A guide's text, loaded when it is shown. */
export async function loadUserGuideContent(guide: Pick<UserGuideItem, 'path'>): Promise<string> {
  const load = guideTexts[GUIDES_FOLDER + guide.path]
  if (!load) throw new Error(`Guide content is unavailable: ${guide.path}`)
  return load()
}

/**
 * The address of a file a guide refers to: resolved against the guide's place in the guides
 * folder, the served address when the front end carries that file (with the reference's query and
 * fragment); a reference that is empty, has a scheme or starts with "/" or "#" stays as written,
 * as does one to a file the front end does not carry.
 */
export function resolveUserGuideAssetUrl(
  guidePath: string,
  reference: string,
  assets: Readonly<Record<string, string>> = guideAssets,
): string {
  if (reference === '' || /^[a-z][a-z0-9+.-]*:/i.test(reference) || /^[/#]/.test(reference))
    return reference
  const cut = reference.search(/[?#]/)
  const target = cut === -1 ? reference : reference.slice(0, cut)
  const suffix = cut === -1 ? '' : reference.slice(cut)
  const parts = guidePath.split('/').slice(0, -1)
  for (const part of target.split('/')) {
    if (part === '..') parts.pop()
    else if (part !== '.' && part !== '') parts.push(part)
  }
  const served = assets[GUIDES_FOLDER + parts.join('/')]
  return served === undefined ? reference : served + suffix
}
