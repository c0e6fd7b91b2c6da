// @vitest-environment jsdom
// The file service's save: the bytes and the name as the back end reads them, its answer, and one
// save of the window at a time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { FileService } from './file_service'

let bridge: FakeShellBridge
beforeEach(() => {
  bridge = installFakeShellBridge()
})
afterEach(() => {
  removeFakeShellBridge()
  vi.restoreAllMocks()
})

describe('FileService.save', () => {
  it('sends the bytes with the encoded name and answers the chosen path', async () => {
    const saving = FileService.save('halvo strategies ü.json', '{"a":"ü"}')
    const call = bridge.pending('save_file')[0]!
    expect(new TextDecoder().decode(call.args as Uint8Array)).toBe('{"a":"ü"}')
    expect(call.options?.headers).toEqual({
      'x-file-name': 'halvo%20strategies%20%C3%BC.json',
      'x-file-format': 'raw',
    })
    call.resolve('/home/u/halvo strategies ü.json')
    await expect(saving).resolves.toBe('/home/u/halvo strategies ü.json')
  })

  it('hands a blob to the bridge unread, which reads it a piece at a time as it sends it', async () => {
    const blob = new Blob(['a workbook'])
    const saving = FileService.save('export.xlsx', blob, 'xlsx')
    const call = bridge.pending('save_file')[0]!
    expect(call.args).toBe(blob)
    expect(call.options?.headers?.['x-file-format']).toBe('xlsx')
    call.resolve('/home/u/export.xlsx')
    await expect(saving).resolves.toBe('/home/u/export.xlsx')
  })

  it('a cancelled dialog answers null', async () => {
    const saving = FileService.save('a.json', 'x')
    bridge.pending('save_file')[0]!.resolve(null)
    await expect(saving).resolves.toBeNull()
  })

  it('a second save while one runs answers null and asks nothing; the next one after it runs', async () => {
    const first = FileService.save('a.json', 'x')
    await expect(FileService.save('b.json', 'y')).resolves.toBeNull()
    expect(bridge.sent('save_file')).toHaveLength(1)
    bridge.pending('save_file')[0]!.resolve('/a.json')
    await first
    const third = FileService.save('c.json', 'z')
    bridge.pending('save_file')[0]!.resolve('/c.json')
    await expect(third).resolves.toBe('/c.json')
  })

  it('a failure is thrown to the caller, which shows it, and frees the next save', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refusal = { errorCode: 'FL0001', errorMsg: 'not saved', errorAction: 'RETRY' }
    const saving = FileService.save('a.json', 'x')
    bridge.pending('save_file')[0]!.reject(refusal)
    await expect(saving).rejects.toBe(refusal)
    const next = FileService.save('a.json', 'x')
    bridge.pending('save_file')[0]!.resolve('/a.json')
    await expect(next).resolves.toBe('/a.json')
  })
})
