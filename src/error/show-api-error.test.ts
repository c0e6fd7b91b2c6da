// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import { setLocale } from '@/i18n'
import { showApiError } from './show-api-error'

function notifications(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.el-notification')]
}

// Lets a started closing transition run to its end: Vue starts it from its scheduler and
// finishes it on later animation frames.
async function settle(): Promise<void> {
  for (let frame = 0; frame < 5; frame += 1) {
    await nextTick()
    vi.advanceTimersByTime(16)
  }
  await nextTick()
}

function isShown(element: HTMLElement): boolean {
  return element.isConnected && element.style.display !== 'none'
}

describe('showApiError', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  afterEach(() => {
    ElNotification.closeAll()
    vi.runAllTimers()
    vi.useRealTimers()
    setLocale('en')
    document.body.innerHTML = ''
  })

  it('shows the localised title and content as an error notification with a close button', async () => {
    showApiError({
      errorCode: 'NT0002',
      errorMsg: 'Failed to start embedded NATS server: {detail}',
      errorAction: 'CONTACT_SUPPORT',
      errorKey: 'NT0002.portUnavailable',
      errorFields: [{ key: 'port', value: '14222' }],
    })
    await nextTick()

    const [shown] = notifications()
    expect(shown).toBeDefined()
    expect(shown!.querySelector('.el-notification__title')?.textContent).toBe('Error NT0002')
    expect(shown!.querySelector('.el-notification__content')?.textContent).toContain(
      'The local message bus port 14222 is already in use.',
    )
    expect(shown!.querySelector('.el-notification__content')?.textContent).toMatch(
      /\(Contact support\)$/,
    )
    expect(shown!.querySelector('.el-notification__icon.el-notification--error')).not.toBeNull()
    expect(shown!.querySelector('.el-notification__closeBtn')).not.toBeNull()
  })

  it('uses the current language', async () => {
    setLocale('zh')
    showApiError({ errorCode: 'FL0001', errorMsg: 'x', errorAction: 'RETRY', errorKey: 'FL0001' })
    await nextTick()

    const [shown] = notifications()
    expect(shown!.querySelector('.el-notification__title')?.textContent).toBe('文件保存失败')
    expect(shown!.querySelector('.el-notification__content')?.textContent).toBe(
      '文件未能保存，没有写入任何文件。（请重试）',
    )
  })

  it('shows texts from brokers and files as plain text, never as markup', async () => {
    showApiError({
      errorCode: 'IN0001',
      errorMsg: '<img src=x onerror="window.__pwned=1"><b>bold</b>',
      errorAction: null,
    })
    await nextTick()

    const content = notifications()[0]!.querySelector('.el-notification__content')!
    expect(content.querySelector('img, b')).toBeNull()
    expect(content.textContent).toBe('<img src=x onerror="window.__pwned=1"><b>bold</b>')
  })

  it('closes by itself after six seconds', async () => {
    showApiError({ errorCode: 'IN0001', errorMsg: 'gone soon', errorAction: null })
    await nextTick()
    const [shown] = notifications()
    expect(isShown(shown!)).toBe(true)

    vi.advanceTimersByTime(5900)
    await settle()
    expect(isShown(shown!)).toBe(true)

    vi.advanceTimersByTime(200)
    await settle()
    expect(isShown(shown!)).toBe(false)
  })

  it('can be raised from a plain module with no application mounted', async () => {
    // Nothing in this test file mounts an app: stores and services call it the same way.
    showApiError({ errorCode: 'IN0001', errorMsg: 'first', errorAction: null })
    showApiError({ errorCode: 'IN0001', errorMsg: 'second', errorAction: null })
    await settle()
    expect(
      notifications().map((n) => n.querySelector('.el-notification__content')?.textContent),
    ).toEqual(['first', 'second'])
  })

  it('stacks notifications raised together instead of drawing them over each other', async () => {
    // jsdom does no layout; give shown elements the height a browser would, hidden ones none.
    const height = vi
      .spyOn(HTMLElement.prototype, 'offsetHeight', 'get')
      .mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('el-notification') && this.style.display !== 'none' ? 80 : 0
      })
    for (const message of ['first', 'second', 'third']) {
      showApiError({ errorCode: 'IN0001', errorMsg: message, errorAction: null })
    }
    await settle()
    height.mockRestore()

    const tops = notifications().map((n) => Number.parseInt(n.style.top, 10))
    expect(tops).toHaveLength(3)
    expect(tops[1]! - tops[0]!).toBeGreaterThanOrEqual(80)
    expect(tops[2]! - tops[1]!).toBeGreaterThanOrEqual(80)
  })

  it('keeps the language in force when the failure was reported', async () => {
    showApiError({ errorCode: 'IN0001', errorMsg: 'first', errorAction: 'RETRY' })
    showApiError({ errorCode: 'IN0001', errorMsg: 'second', errorAction: 'RETRY' })
    setLocale('zh')
    await settle()
    expect(
      notifications().map((n) => n.querySelector('.el-notification__content')?.textContent),
    ).toEqual(['first (Retry)', 'second (Retry)'])
  })
})
