// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge } from '@/shell'
import { isSignupFormValid, openExternal, signupUrl, type SignupForm } from './signup'

const filled = (overrides: Partial<SignupForm>): SignupForm => ({
  fullName: 'Jane Doe',
  email: 'jane@firm.example',
  company: '',
  phone: '',
  ...overrides,
})

describe('the sign-up dialog', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    vi.restoreAllMocks()
  })

  it.each([
    [{}, true],
    [{ fullName: '   ' }, false],
    [{ email: '' }, false],
    [{ email: 'jane@firm' }, false],
    [{ email: 'jane firm@x.y' }, false],
    [{ email: 'jane@@firm.example' }, false],
    [{ email: '@firm.example' }, false],
    [{ email: ' jane@firm.example ' }, true],
    [{ email: 'a@b.c' }, true],
  ])('takes %j: %s', (overrides, valid) => {
    expect(isSignupFormValid(filled(overrides))).toBe(valid)
  })

  it('carries name and e-mail, and company and phone only when filled', () => {
    expect(signupUrl('https://signup.ozmira.example/start', filled({}))).toBe(
      'https://signup.ozmira.example/start?name=Jane+Doe&email=jane%40firm.example',
    )
    expect(
      signupUrl(
        'https://signup.ozmira.example/',
        filled({ company: ' Firm & Co ', phone: '+1 5' }),
      ),
    ).toBe(
      'https://signup.ozmira.example/?name=Jane+Doe&email=jane%40firm.example&company=Firm+%26+Co&phone=%2B1+5',
    )
  })

  it('opens the page through the opener in the program, without an opener in a browser', async () => {
    const invoke = vi.fn().mockResolvedValue(null)
    window.__OZMIRA_SHELL__ = {
      metadata: { currentWindow: { label: 'login' } },
      invoke,
      listen: vi.fn(),
    } as ShellBridge
    await openExternal('https://signup.ozmira.example/?name=J')
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', {
      url: 'https://signup.ozmira.example/?name=J',
    })

    delete window.__OZMIRA_SHELL__
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    await openExternal('https://signup.ozmira.example/')
    expect(open).toHaveBeenCalledWith(
      'https://signup.ozmira.example/',
      '_blank',
      'noopener,noreferrer',
    )
  })
})
