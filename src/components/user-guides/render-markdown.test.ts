import { describe, expect, it } from 'vitest'
import {
  extractMarkdownHeadings,
  renderMarkdown,
  renderMarkdownDocument,
  stripGuideHeader,
} from './render-markdown'

const META =
  '> **Version:** 1.0 &nbsp;|&nbsp; **Guide Group:** options &nbsp;|&nbsp; **Guide Summary:** x'

describe('a guide rendered', () => {
  it.each<[string, string, string]>([
    ['title, metadata and rule', `# Title\n\n${META}\n\n---\n\nBody`, '\nBody'],
    ['title only', '# Title\n\n\nBody', 'Body'],
    [
      'metadata not led by Version stays',
      '# T\n> **Guide Group:** x\nBody',
      '> **Guide Group:** x\nBody',
    ],
    ['a rule without a header stays', '---\nBody', '---\nBody'],
    ['a heading of the second level is no title', '## Part\nBody', '## Part\nBody'],
    ['the rule only right after the header', `# T\n${META}\nBody\n---`, 'Body\n---'],
  ])('drops the header: %s', (_, text, body) => {
    expect(stripGuideHeader(text)).toBe(body)
  })

  it.each<[string, string, string[], string[]]>([
    [
      'raw HTML stays text',
      'Hello <script>alert(1)</script> <b onclick="x()">b</b>',
      ['&lt;script&gt;alert(1)&lt;/script&gt;', '&lt;b onclick='],
      ['<script', '<b '],
    ],
    [
      'a block of HTML stays text',
      '<div onmouseover="steal()">\n\nx',
      ['&lt;div onmouseover'],
      ['<div onmouseover'],
    ],
    [
      'bare addresses become links that leave without the opener',
      'See https://example.com/a for more',
      ['<a href="https://example.com/a" target="_blank" rel="noopener noreferrer">'],
      [],
    ],
    [
      'other schemes show only their text',
      '[mail](mailto:a@b.c) [js](javascript:alert(1)) [rel](other-guide.md) [ftp](ftp://x/y)',
      ['mail', 'js', 'rel', 'ftp'],
      ['<a', 'href', 'mailto:'],
    ],
    [
      'an anchor stays in the article',
      '[below](#limits)',
      ['<a href="#limits" data-guide-anchor="limits">below</a>'],
      ['target='],
    ],
    ['typographic replacements apply', '"quoted" (c) a -- b...', ['“quoted”', '©', '–', '…'], []],
    [
      'control markers become labels of their kind',
      'Press {{button:Connect}}, pick {{dropdown:Environment}} and {{choice:<Demo>}}; {{other:x}} stays',
      [
        '<span class="guide-control guide-control--button">Connect</span>',
        '<span class="guide-control guide-control--dropdown">Environment</span>',
        '<span class="guide-control guide-control--choice">&lt;Demo&gt;</span>',
        '{{other:x}}',
      ],
      [],
    ],
    [
      'quoted callouts',
      '> [!WARNING]\n> Orders go out live.',
      [
        '<div class="guide-callout guide-callout--warning" role="note"><p class="guide-callout__title">Warning</p>',
        '<p>Orders go out live.</p>',
      ],
      ['<blockquote>', '[!WARNING]'],
    ],
    [
      'fenced callouts with and without a title',
      '::: danger [Before you start]\nReal money.\n:::\n\n:::: tip\nA hint.\n::::\nafter',
      [
        '<div class="guide-callout guide-callout--danger" role="note"><p class="guide-callout__title">Before you start</p>',
        '<p>Real money.</p>',
        '<div class="guide-callout guide-callout--tip" role="note"><p class="guide-callout__title">Tip</p>',
        '</div>\n<p>after</p>',
      ],
      [':::'],
    ],
    ['a plain quote stays a quote', '> just a quote', ['<blockquote>'], ['guide-callout']],
    [
      'tables scroll sideways',
      '| a | b |\n|---|---|\n| 1 | 2 |',
      ['<div class="guide-table-scroll"><table>', '</table></div>'],
      [],
    ],
    [
      'code is escaped',
      '```\n<b>x</b>\n```\n`<i>`',
      ['&lt;b&gt;x&lt;/b&gt;', '<code>&lt;i&gt;</code>'],
      [],
    ],
    [
      'a picture alone is a figure with its caption, loaded lazily',
      '![The order card](https://example.com/card.png)',
      [
        '<figure class="guide-figure"><img src="https://example.com/card.png" alt="The order card" loading="lazy"><figcaption>The order card</figcaption></figure>',
      ],
      ['<p>'],
    ],
  ])('%s', (_, text, present, absent) => {
    const html = renderMarkdown(text)
    for (const part of present) expect(html).toContain(part)
    for (const part of absent) expect(html).not.toContain(part)
  })

  it('gives the headings their ids and lists the second and third levels', () => {
    const text = [
      '# Title',
      '',
      '## Getting *started*',
      '### Limits {#custom-id}',
      '## Getting started',
      '## `code` and [a link](https://example.com)',
      '#### Deep',
      '## ?!',
      '## 連接 CTP',
      '### Getting started',
    ].join('\n')
    const { html, headings } = renderMarkdownDocument(text)
    expect(headings).toEqual([
      { id: 'getting-started', text: 'Getting started', level: 2 },
      { id: 'custom-id', text: 'Limits', level: 3 },
      { id: 'getting-started-2', text: 'Getting started', level: 2 },
      { id: 'code-and-a-link', text: 'code and a link', level: 2 },
      { id: 'section-5', text: '?!', level: 2 },
      { id: '連接-ctp', text: '連接 CTP', level: 2 },
      { id: 'getting-started-3', text: 'Getting started', level: 3 },
    ])
    expect(html).toContain('<h3 id="custom-id">Limits</h3>')
    expect(html).not.toContain('{#')
    expect(html).toContain('<h4>Deep</h4>')
    expect(extractMarkdownHeadings(text)).toEqual(headings)
  })

  it('resolves references against the guide file', () => {
    const html = renderMarkdown(
      '[sheet](../missing/sheet.pdf) ![pic](images/none.png)',
      'en/a/b.md',
    )
    // Files the build does not carry keep their reference; a relative link to one shows its text.
    expect(html).toContain('sheet')
    expect(html).not.toContain('<a')
    expect(html).toContain('src="images/none.png"')
  })
})
