import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import {
  createUserGuidesCatalog,
  loadUserGuideContent,
  loadUserGuideFiles,
  parseGuidePath,
  readGuideField,
  resolveUserGuideAssetUrl,
  shouldShowUserGuide,
  type UserGuideFile,
  type UserGuideFilterContext,
  type UserGuideItem,
} from './user-guides-catalog'
import {
  requestUserGuideOpen,
  requestedUserGuideId,
  takeRequestedUserGuide,
} from './user-guide-navigation'

const everything: UserGuideFilterContext = {
  adapterKinds: ['vkm', 'cqg', 'ctp'],
  terminalEdition: false,
  showAllAdapterGuides: false,
  showInternalGuides: false,
}

function guide(path: string, title: string, meta: string, body = ''): UserGuideFile {
  return { path, text: `# ${title}\n\n> ${meta}\n\n${body}` }
}

function item(file: UserGuideFile, context = everything): UserGuideItem {
  const [found] = createUserGuidesCatalog([file], 'en', context)
  if (!found) throw new Error(`not listed: ${file.path}`)
  return found
}

describe('the guides catalogue', () => {
  it.each<[string, ReturnType<typeof parseGuidePath>]>([
    [
      'en/app-shell/ctp-connections.md',
      { locale: 'en', domain: 'app-shell', slug: 'ctp-connections' },
    ],
    ['zh/a/b/c.md', { locale: 'zh', domain: 'a/b', slug: 'c' }],
    ['zh/intro.md', { locale: 'zh', domain: 'general', slug: 'intro' }],
    ['fr/x/y.md', { locale: 'en', domain: 'fr/x', slug: 'y' }],
    ['top.md', { locale: 'en', domain: 'general', slug: 'top' }],
  ])('reads %s', (path, parsed) => {
    expect(parseGuidePath(path)).toEqual(parsed)
  })

  it.each<[string, string, string | undefined]>([
    ['**Guide Group:** Order Entry &nbsp;|&nbsp; **Guide Order:** 3', 'Guide Group', 'Order Entry'],
    ['**Guide Group**: positions | x', 'Guide Group', 'positions'],
    ['Guide Order: 7 |', 'Guide Order', '7'],
    ['> **Guide Summary:** Two parts: one | two', 'Guide Summary', 'Two parts: one'],
    ['MyGuide Group: no', 'Guide Group', undefined],
    ['**对象:** 运维人员 | **x:** y', '对象', '运维人员'],
    ['**Guide Group:**', 'Guide Group', undefined],
  ])('finds the field in %s', (line, label, value) => {
    expect(readGuideField(line, label)).toBe(value)
  })

  it('reads each guide for its metadata, with the defaults where it says nothing', () => {
    const stated = item(
      guide(
        'en/app-shell/x.md',
        'Stated',
        '**Content Format:** App Shell &nbsp;|&nbsp; **Guide Group:** Order Entry &nbsp;|&nbsp; ' +
          '**Guide Order:** 4 &nbsp;|&nbsp; **Guide Summary:** One line. &nbsp;|&nbsp; ' +
          '**Adapter Scope:** VKM, cqg &nbsp;|&nbsp; **Adapter Keywords:** cqg, Futures, tt ' +
          '&nbsp;|&nbsp; **Terminal Scope:** GUI &nbsp;|&nbsp; **Last Verified:** 2025-02-28',
      ),
    )
    expect(stated).toMatchObject({
      id: 'app-shell/x',
      title: 'Stated',
      domain: 'app-shell',
      group: 'order-entry',
      order: 4,
      summary: 'One line.',
      adapterScopes: ['vkm', 'cqg'],
      keywords: ['cqg', 'tt'],
      terminalScope: 'desktop',
      lastUpdated: '2025-02-28',
      audience: 'End Users',
      internalOnly: false,
      locale: 'en',
    })
    const bare = item({ path: 'en/plain.md', text: 'No title here.\n- Last verified: 2025-02-30' })
    expect(bare).toMatchObject({
      id: 'plain',
      title: 'plain',
      domain: 'general',
      group: 'general',
      order: Number.MAX_SAFE_INTEGER,
      summary: null,
      adapterScopes: [],
      terminalScope: 'all',
      lastUpdated: null,
    })
    // An older guide names its domain "Domain".
    expect(item(guide('en/x/old.md', 'Old', 'Domain: Market Data')).id).toBe('market-data/old')
  })

  it.each<[string, string[], UserGuideItem['terminalScope']]>([
    ['**Adapter Scope:** Shared / adapter-agnostic', [], 'all'],
    ['**Adapter Scope:** vkm, cqg', ['vkm', 'cqg'], 'all'],
    ['**Terminal Scope:** shared', [], 'all'],
    ['**Terminal Scope:** terminal', [], 'terminal'],
    ['**Terminal Scope:** gui', [], 'desktop'],
    ['**Terminal Scope:** web', [], 'all'],
  ])('scopes of %s', (meta, adapters, terminal) => {
    const found = createUserGuidesCatalog([guide('en/s.md', 'S', meta)], 'en', {
      ...everything,
      showAllAdapterGuides: true,
      terminalEdition: undefined,
    })
    if (terminal === 'terminal') return expect(found).toEqual([])
    expect(found[0]).toMatchObject({ adapterScopes: adapters, terminalScope: terminal })
  })

  it.each<[string, boolean]>([
    ['QA engineers', true],
    ['运维', true],
    ['Support engineers', true],
    ['Operators', true],
    ['End Users', false],
    ['Quality traders', false],
  ])('an audience of %s is internal: %s', (audience, internal) => {
    const files = [guide('en/a.md', 'A', `**Audience:** ${audience}`)]
    expect(createUserGuidesCatalog(files, 'en', everything)).toHaveLength(internal ? 0 : 1)
    expect(
      createUserGuidesCatalog(files, 'en', { ...everything, showInternalGuides: true })[0]
        ?.internalOnly,
    ).toBe(internal)
  })

  it('takes the file of the interface language, English where there is no other', () => {
    const files = [
      guide('en/app/both.md', 'Both', ''),
      guide('zh/app/both.md', '两者', ''),
      guide('en/app/english-only.md', 'English only', ''),
      guide('zh/app/chinese-only.md', '仅中文', ''),
      guide('en/TEMPLATE.md', 'Template', ''),
    ]
    const titles = (locale: string) =>
      createUserGuidesCatalog(files, locale, everything).map((g) => `${g.id}=${g.title}`)
    expect(titles('zh-CN').sort()).toEqual(
      ['app/both=两者', 'app/chinese-only=仅中文', 'app/english-only=English only'].sort(),
    )
    expect(titles('en').sort()).toEqual(
      ['app/both=Both', 'app/chinese-only=仅中文', 'app/english-only=English only'].sort(),
    )
  })

  it('sorts by the group table, unknown groups after by their smallest order, then order, then title', () => {
    const files = [
      guide('en/a.md', 'Zeta', '**Guide Group:** positions | **Guide Order:** 1'),
      guide('en/b.md', 'Beta', '**Guide Group:** getting-started | **Guide Order:** -1'),
      guide('en/c.md', 'Alpha', '**Guide Group:** getting-started'),
      guide('en/d.md', 'Gamma', '**Guide Group:** getting-started | **Guide Order:** 2'),
      guide('en/e.md', 'Late', '**Guide Group:** house-rules | **Guide Order:** 5'),
      guide('en/f.md', 'Early', '**Guide Group:** extras | **Guide Order:** 1'),
      guide('en/g.md', 'Second', '**Guide Group:** extras | **Guide Order:** 9'),
    ]
    expect(createUserGuidesCatalog(files, 'en', everything).map((g) => g.title)).toEqual([
      'Gamma',
      'Alpha',
      'Beta',
      'Zeta',
      'Early',
      'Second',
      'Late',
    ])
  })
})

describe('which guides fit the installation', () => {
  const base = item(guide('en/x.md', 'X', ''))
  it.each<[string, Partial<UserGuideItem>, Partial<UserGuideFilterContext>, boolean]>([
    [
      'a ctp guide without a ctp adapter',
      { adapterScopes: ['ctp'] },
      { adapterKinds: ['vkm'] },
      false,
    ],
    ['a ctp guide with one', { adapterScopes: ['ctp'] }, { adapterKinds: ['ctp'] }, true],
    [
      'a ctp guide, every kind shown',
      { adapterScopes: ['ctp'] },
      { adapterKinds: [], showAllAdapterGuides: true },
      true,
    ],
    [
      'an adapter-agnostic guide, nothing configured',
      { adapterScopes: [] },
      { adapterKinds: [] },
      true,
    ],
    [
      'a terminal guide, the edition not known',
      { terminalScope: 'terminal' },
      { terminalEdition: undefined },
      false,
    ],
    [
      'a terminal guide in the terminal edition',
      { terminalScope: 'terminal' },
      { terminalEdition: true },
      true,
    ],
    [
      'a terminal guide in the desktop edition',
      { terminalScope: 'terminal' },
      { terminalEdition: false },
      false,
    ],
    [
      'a desktop guide, the edition not known',
      { terminalScope: 'desktop' },
      { terminalEdition: undefined },
      true,
    ],
    [
      'a desktop guide in the terminal edition',
      { terminalScope: 'desktop' },
      { terminalEdition: true },
      false,
    ],
    ['an internal guide', { internalOnly: true }, {}, false],
    [
      'an internal guide, internal shown',
      { internalOnly: true },
      { showInternalGuides: true },
      true,
    ],
  ])('%s', (_name, change, context, shown) => {
    expect(shouldShowUserGuide({ ...base, ...change }, { ...everything, ...context })).toBe(shown)
  })
})

describe('the guides shipped', () => {
  const root = join(process.cwd(), 'docs/public-user-guides')
  // Every file below `dir`, as a path relative to it.
  const files = (dir: string, base = dir): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name)
      return statSync(path).isDirectory() ? files(path, base) : [relative(base, path)]
    })

  it('are in the table the front end is built with, each loadable by its path', async () => {
    const table = await loadUserGuideFiles()
    expect(table.map((f) => f.path).sort()).toEqual(
      files(root)
        .filter((f) => f.endsWith('.md'))
        .sort(),
    )
    const [first] = table
    if (!first) throw new Error('no guides')
    await expect(loadUserGuideContent(first)).resolves.toBe(first.text)
    await expect(loadUserGuideContent({ path: 'en/none.md' })).rejects.toThrow(
      'Guide content is unavailable: en/none.md',
    )
  })

  it('name every guide the front end links to, in both languages', async () => {
    const source = join(process.cwd(), 'src')
    const named = new Set<string>(['app-shell/ctp-connections', 'market-data-price/monitoring'])
    for (const path of files(source).map((f) => join(source, f)))
      if (/\.(ts|vue)$/.test(path) && !path.endsWith('.test.ts'))
        for (const match of readFileSync(path, 'utf8').matchAll(
          /(?:requestUserGuideOpen\(\s*|(?<![:\w-])guide-id=|guideId:\s*)['"]([^'"]+)['"]/g,
        ))
          named.add(match[1] as string)
    const table = await loadUserGuideFiles()
    for (const locale of ['en', 'zh']) {
      const ids = createUserGuidesCatalog(
        table.filter((f) => f.path.startsWith(`${locale}/`)),
        locale,
        { ...everything, showAllAdapterGuides: true, terminalEdition: undefined },
      )
        .filter((g) => g.locale === locale)
        .map((g) => g.id)
      for (const id of named) expect(ids, `${id} in ${locale}`).toContain(id)
    }
  })

  it('every one of them states its group and summary, and the zh files match the en ones', async () => {
    const table = await loadUserGuideFiles()
    const paths = table.map((f) => f.path)
    for (const file of table.filter((f) => !f.path.endsWith('TEMPLATE.md'))) {
      expect(readGuideField(file.text, 'Guide Group'), file.path).toBeDefined()
      expect(readGuideField(file.text, 'Guide Summary'), file.path).toBeDefined()
      const other = file.path.startsWith('en/')
        ? file.path.replace(/^en\//, 'zh/')
        : file.path.replace(/^zh\//, 'en/')
      expect(paths, file.path).toContain(other)
    }
  })
})

describe('references inside a guide', () => {
  const assets = {
    '/docs/public-user-guides/en/app-shell/images/card.png': '/assets/card-1a2b.png',
    '/docs/public-user-guides/en/shared/sound.mp3': '/assets/sound-3c4d.mp3',
  }
  it.each<[string, string]>([
    ['images/card.png', '/assets/card-1a2b.png'],
    ['./images/card.png?x=1#top', '/assets/card-1a2b.png?x=1#top'],
    ['../shared/sound.mp3', '/assets/sound-3c4d.mp3'],
    ['images/missing.png', 'images/missing.png'],
    ['https://example.com/a.png', 'https://example.com/a.png'],
    ['/root.png', '/root.png'],
    ['#section', '#section'],
    ['', ''],
  ])('%s', (reference, resolved) => {
    expect(resolveUserGuideAssetUrl('en/app-shell/ctp-connections.md', reference, assets)).toBe(
      resolved,
    )
  })
})

describe('a guide asked for from elsewhere', () => {
  afterEach(() => {
    requestedUserGuideId.value = null
  })

  it('waits until the list holds it, then is taken once', () => {
    requestUserGuideOpen('   ')
    expect(requestedUserGuideId.value).toBeNull()
    requestUserGuideOpen(' market-data-price/monitoring ')
    expect(takeRequestedUserGuide([{ id: 'other' }])).toBeUndefined()
    expect(requestedUserGuideId.value).toBe('market-data-price/monitoring')
    expect(takeRequestedUserGuide([{ id: 'market-data-price/monitoring' }])).toBe(
      'market-data-price/monitoring',
    )
    expect(takeRequestedUserGuide([{ id: 'market-data-price/monitoring' }])).toBeUndefined()
  })
})
