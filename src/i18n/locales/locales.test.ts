import { afterEach, describe, expect, it, vi } from 'vitest'
import { i18n, SUPPORTED_LOCALES, type AppLocale } from '@/i18n'
import en from './en'
import zh from './zh'

type Tree = { [key: string]: string | Tree }

const LOCALES: Record<AppLocale, Tree> = { en, zh }

// Placeholders that error records supply as fields. A name outside these sets is a typo that
// would render as an empty gap in front of a trader.
const CODE_PLACEHOLDERS = new Set([
  'accounts',
  'actual',
  'address',
  'certificate_file',
  'client_order_id',
  'contracts',
  'count',
  'ctp_error_code',
  'detail',
  'dto',
  'env',
  'field',
  'file',
  'hedge_flag',
  'max',
  'open_close',
  'order_type',
  'orders',
  'port',
  'price',
  'status',
  'strategies',
  'symbol',
  'thumbprint_file',
  'tick_size',
  'trader_account',
  'user_id',
  'window_id',
  'worker',
])
const SHARED_PIECE_PLACEHOLDERS = new Set([
  ...CODE_PLACEHOLDERS,
  'ctp_error_message',
  'ctp_disconnect_reason',
  'ctp_disconnect_hex',
])

function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix === '' ? key : `${prefix}.${key}`
    if (typeof value === 'string') out.set(path, value)
    else for (const [p, v] of leaves(value, path)) out.set(p, v)
  }
  return out
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort()
}

function links(text: string): string[] {
  return [...text.matchAll(/@:([\w.]+)/g)].map((m) => m[1]!)
}

// An independent reading of what a text should render to: links replaced by their targets,
// placeholders by the given values. Comparing vue-i18n's output with it catches texts that its
// message syntax reads differently from what was meant ("|" starts a plural form, a stray "@"
// or brace fails to compile, a link to a missing path renders the path).
function expectedRendering(
  all: Map<string, string>,
  path: string,
  values: Record<string, string>,
  raw = all.get(path),
): string {
  if (raw === undefined) throw new Error(`no text at ${path}`)
  return raw
    .replace(/@:([\w.]+)/g, (_m, target: string) => expectedRendering(all, target, values))
    .replace(/\{(\w+)\}/g, (_m, name: string) => values[name] ?? '')
}

// The forms of a text that counts something: "1 row … | {count} rows …", the first for one, the
// second for any other count; a text without them is its one form.
function countedForms(raw: string): string[] {
  return raw.split(' | ')
}

const errorsOf = (locale: AppLocale) =>
  new Map([...leaves(LOCALES[locale])].filter(([path]) => path.startsWith('errors.')))

describe('locale texts', () => {
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it('have the same keys in every language', () => {
    const english = [...leaves(en).keys()].sort()
    for (const locale of SUPPORTED_LOCALES) {
      expect([...leaves(LOCALES[locale]).keys()].sort(), locale).toEqual(english)
    }
  })

  it('name nothing by the words of the program: its docking library, its components', () => {
    // A trader reads panels by their titles; the library and the components behind them are the
    // program's business.
    const developerWords = /dockview|dompanel|ivsurface|orderpanel|optionspayoff/i
    for (const locale of SUPPORTED_LOCALES) {
      const named = [...leaves(LOCALES[locale])].filter(([, text]) => developerWords.test(text))
      expect(named, locale).toEqual([])
    }
  })

  it('use the same placeholders and links in every language', () => {
    const english = leaves(en)
    for (const locale of SUPPORTED_LOCALES) {
      for (const [path, text] of leaves(LOCALES[locale])) {
        const reference = english.get(path) ?? ''
        expect(placeholders(text), `${locale} ${path}`).toEqual(placeholders(reference))
        expect(links(text), `${locale} ${path}`).toEqual(links(reference))
      }
    }
  })

  it('use only placeholders that error records supply', () => {
    for (const locale of SUPPORTED_LOCALES) {
      for (const [path, text] of errorsOf(locale)) {
        const allowed =
          path === 'errors.titleWithCode'
            ? new Set(['code'])
            : path.startsWith('errors.codes.')
              ? CODE_PLACEHOLDERS
              : SHARED_PIECE_PLACEHOLDERS
        for (const name of placeholders(text)) {
          expect(allowed.has(name), `${locale} ${path} uses {${name}}`).toBe(true)
        }
      }
    }
  })

  it('name only title and message texts under the error codes', () => {
    for (const locale of SUPPORTED_LOCALES) {
      for (const path of errorsOf(locale).keys()) {
        if (!path.startsWith('errors.codes.') || path === 'errors.codes.UPDATER_GENERATION_BLOCKED')
          continue
        expect(path, locale).toMatch(/\.(title|message)$/)
      }
    }
  })

  it('cover every error code and node the back end and the front end raise', () => {
    for (const locale of SUPPORTED_LOCALES) {
      const paths = [...errorsOf(locale).keys()].filter((p) => p.startsWith('errors.codes.'))
      const codes = new Set(paths.map((p) => p.split('.')[2]))
      const messages = paths.filter((p) => p.endsWith('.message'))
      const titles = paths.filter((p) => p.endsWith('.title'))
      // The updater's plain text sits beside the 93 codes and is not a node.
      expect(codes.size, locale).toBe(94)
      expect(messages, locale).toHaveLength(294)
      expect(titles, locale).toHaveLength(72)
      for (const title of titles) {
        expect(paths, `${locale} ${title} has no message`).toContain(
          title.replace(/\.title$/, '.message'),
        )
      }
    }
  })

  it('render in every language as written, without compile errors or warnings', () => {
    const warn = vi.spyOn(console, 'warn')
    const error = vi.spyOn(console, 'error')
    const values = Object.fromEntries(
      [...SHARED_PIECE_PLACEHOLDERS, 'code'].map((name) => [name, `<${name}>`]),
    )
    for (const locale of SUPPORTED_LOCALES) {
      const all = leaves(LOCALES[locale])
      for (const path of errorsOf(locale).keys()) {
        expect(i18n.global.te(path, locale), `${locale} ${path}`).toBe(true)
        const forms = countedForms(all.get(path)!)
        if (forms.length === 1) {
          expect(i18n.global.t(path, values, { locale }), `${locale} ${path}`).toBe(
            expectedRendering(all, path, values),
          )
          continue
        }
        expect(forms, `${locale} ${path}`).toHaveLength(2)
        for (const [count, form] of [
          [1, forms[0]!],
          [2, forms[1]!],
        ] as const)
          // A copy each time: the count is written into the values it is given.
          expect(
            i18n.global.t(path, { ...values }, { locale, plural: count }),
            `${locale} ${path}`,
          ).toBe(expectedRendering(all, path, values, form))
      }
    }
    expect(warn).not.toHaveBeenCalled()
    expect(error).not.toHaveBeenCalled()
  })
})
