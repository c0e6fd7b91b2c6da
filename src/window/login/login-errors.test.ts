import { afterEach, describe, expect, it } from 'vitest'
import { setLocale } from '@/i18n'
import { localizeApiError } from '@/error'
import type { ApiError } from '@/shared/events.generated'

function refusal(code: string, key: string | undefined, action: string | null = null): ApiError {
  return {
    errorCode: code,
    errorMsg: 'as sent',
    errorAction: action,
    errorKey: key,
    errorFields: [],
  }
}

describe('the refusals a sign-in can meet', () => {
  afterEach(() => setLocale('en'))

  it.each([
    ['US0001', 'US0001.usernameRequired', 'Username is required.', '用户名为必填项。'],
    [
      'US0001',
      'US0001.usernameInvalid',
      'Enter a valid local profile name.',
      '请输入有效的本地配置名称。',
    ],
    ['US0002', 'US0002.passwordRequired', 'Password is required.', '密码为必填项。'],
    [
      'US0002',
      'US0002.sessionActive',
      'Halvo is already opening or has an active session.',
      'Halvo 正在打开或已有活动会话。',
    ],
    ['LO0001', 'LO0001.inProgress', 'Logout is already in progress.', '正在退出登录。'],
    [
      'AM0001',
      'AM0001.unauthenticated',
      'Sign in again before managing adapters.',
      '请重新登录后再管理适配器。',
    ],
    [
      'AM0001',
      'AM0001.busy',
      'Adapter management is busy. Try again after refreshing.',
      '适配器管理繁忙，请刷新后重试。',
    ],
    [
      'AM0001',
      'AM0001.outcomeUnknown',
      'The save outcome is unknown. Refresh the adapter list before trying again.',
      '保存结果未知，重试前请先刷新适配器列表。',
    ],
  ])('%s %s reads "%s" and "%s"', (code, key, english, chinese) => {
    setLocale('en')
    expect(localizeApiError(refusal(code, key)).content).toBe(english)
    setLocale('zh')
    expect(localizeApiError(refusal(code, key)).content).toBe(chinese)
  })

  it("appends the action in the language's own parentheses", () => {
    setLocale('en')
    expect(localizeApiError(refusal('US0002', 'US0002.sessionActive', 'relogin')).content).toBe(
      'Halvo is already opening or has an active session. (Log in again)',
    )
    setLocale('zh')
    expect(localizeApiError(refusal('US0002', 'US0002.sessionActive', 'RELOGIN')).content).toMatch(
      /^Halvo 正在打开或已有活动会话。（.+）$/,
    )
  })

  it('shows a refusal without a key as sent', () => {
    expect(localizeApiError(refusal('PV0005', undefined)).content).toBe('as sent')
  })
})
