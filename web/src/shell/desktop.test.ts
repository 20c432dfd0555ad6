import { afterEach, describe, expect, it, vi } from 'vitest'
import type { HostGlobal } from './platform'

type Call = { command: string; args?: Record<string, unknown> }

// Stand-in for the host's injected bridge: records every call and answers like a Windows host.
function installHost(fail?: string): Call[] {
  const calls: Call[] = []
  const bridge: HostGlobal = {
    invoke: async (command, args) => {
      calls.push({ command, args })
      if (command === fail) throw new Error(`${command} refused`)
      if (command === 'path.resolve_directory') return 'C:\\Users\\ali\\Documents'
      if (command === 'path.join') return (args?.paths as string[]).join('\\')
      return null
    },
    listen: () => () => {},
    emit: () => {},
  }
  window.__HOST__ = bridge
  return calls
}

async function loadDesktop(host: boolean, fail?: string) {
  vi.resetModules()
  const calls = host ? installHost(fail) : []
  if (!host) delete window.__HOST__
  const mod = await import('./desktop')
  return { ...mod, calls }
}

afterEach(() => {
  delete window.__HOST__
  vi.restoreAllMocks()
})

const PDF = new Uint8Array([0x25, 0x50, 0x44, 0x46])

describe('sanitizeName', async () => {
  const { sanitizeName } = await loadDesktop(false)
  const seventy = 'ا'.repeat(59) + ' ' + 'ب'.repeat(10)
  const cases: [string, string | null | undefined, string][] = [
    ['forbidden characters and outer spaces', '  پروژه: برج/۲  ', 'پروژه برج ۲'],
    ['three dots', '...', 'بدون\u200cنام'],
    ['a run of dots', 'a..b', 'a b'],
    ['device name', 'con', 'con_'],
    ['device name in capitals', 'NUL', 'NUL_'],
    ['device name with an extension', 'LPT1.txt', 'LPT1_.txt'],
    ['device name with two extensions', 'aux.tar.gz', 'aux_.tar.gz'],
    ['not a device name', 'com10', 'com10'],
    ['device name inside a longer word', 'console', 'console'],
    ['control characters and tabs', 'a\u0001b\tc\nd', 'a b c d'],
    ['every forbidden character', 'a<b>c:d"e/f\\g|h?i*j', 'a b c d e f g h i j'],
    ['leading and trailing dots', '.hidden.', 'hidden'],
    ['a single inner dot stays', 'plan.v2', 'plan.v2'],
    ['nothing', undefined, 'بدون\u200cنام'],
    ['null', null, 'بدون\u200cنام'],
    ['blank', '   ', 'بدون\u200cنام'],
    ['70 characters cut to 60, space at the cut trimmed', seventy, 'ا'.repeat(59)],
  ]
  it.each(cases)('%s', (_name, input, expected) => {
    expect(sanitizeName(input)).toBe(expected)
  })

  it('keeps a long extension of a device name whole', () => {
    const name = 'prn.' + 'x'.repeat(80)
    expect(sanitizeName(name)).toBe('prn_.' + 'x'.repeat(80))
  })

  it('does not cut a surrogate pair in half', () => {
    const name = 'a'.repeat(59) + '😀' + 'b'
    expect(sanitizeName(name)).toBe('a'.repeat(59))
  })

  it('takes another fallback', () => {
    expect(sanitizeName('', 'پروژه')).toBe('پروژه')
  })
})

describe('exportFileName', async () => {
  const { exportFileName, DAILY_REPORT_SECTION } = await loadDesktop(false)
  const cases: [string, string, string, string][] = [
    ['valid day', DAILY_REPORT_SECTION, '2026-07-07', 'گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf'],
    ['not a day', DAILY_REPORT_SECTION, 'فردا', 'گزارش-روزانه-.pdf'],
    ['impossible day', DAILY_REPORT_SECTION, '2026-02-30', 'گزارش-روزانه-.pdf'],
    ['section cleaned first', ' حضور  و غیاب: ', '2026-03-21', 'حضور-و-غیاب-۱۴۰۵-۰۱-۰۱.pdf'],
  ]
  it.each(cases)('%s', (_name, section, day, expected) => {
    expect(exportFileName({ section, day, ext: 'pdf' })).toBe(expected)
  })
})

describe('saveExport inside the host', () => {
  it('creates the folder under Documents and writes the bytes there', async () => {
    const { saveExport, DAILY_REPORT_SECTION, calls } = await loadDesktop(true)
    const createUrl = vi.spyOn(URL, 'createObjectURL')
    const result = await saveExport({
      section: DAILY_REPORT_SECTION,
      day: '2026-07-07',
      ext: 'pdf',
      mime: 'application/pdf',
      bytes: PDF,
      projectName: 'برج: آسمان',
    })
    const dir = 'سوروانل/برج آسمان/گزارش روزانه'
    const path = `${dir}/گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf`
    // the whole path, for the notice: Documents joined with every part
    const fullPath = 'C:\\Users\\ali\\Documents\\سوروانل\\برج آسمان\\گزارش روزانه\\گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf'
    expect(result).toEqual({ kind: 'saved', path, dir, fullPath })
    expect(calls).toEqual([
      { command: 'path.resolve_directory', args: { directory: 'document' } },
      { command: 'path.join', args: { paths: ['C:\\Users\\ali\\Documents', 'سوروانل', 'برج آسمان', 'گزارش روزانه', 'گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf'] } },
      { command: 'fs.mkdir', args: { path: dir, base_dir: 'document', recursive: true } },
      { command: 'fs.write_file', args: { path, base_dir: 'document', data_base64: btoa('%PDF') } },
    ])
    expect(createUrl).not.toHaveBeenCalled()
  })

  it('puts a project named CON in the folder CON_', async () => {
    const { saveExport, calls } = await loadDesktop(true)
    const result = await saveExport({
      section: 'انبار',
      day: 'x',
      ext: 'xlsx',
      mime: 'application/octet-stream',
      bytes: PDF,
      projectName: 'CON',
    })
    expect(result).toMatchObject({ kind: 'saved', dir: 'سوروانل/CON_/انبار', path: 'سوروانل/CON_/انبار/انبار-.xlsx' })
    expect(calls.find((c) => c.command === 'fs.mkdir')?.args?.path).toBe('سوروانل/CON_/انبار')
  })

  it('lets a refused write reach the caller', async () => {
    const { saveExport } = await loadDesktop(true, 'fs.write_file')
    await expect(
      saveExport({ section: 'انبار', day: '2026-07-07', ext: 'pdf', mime: '', bytes: PDF, projectName: 'پروژه' }),
    ).rejects.toThrow('fs.write_file refused')
  })

  it('writes nothing when the place of the file cannot be told', async () => {
    const { saveExport, calls } = await loadDesktop(true, 'path.resolve_directory')
    await expect(
      saveExport({ section: 'انبار', day: '2026-07-07', ext: 'pdf', mime: '', bytes: PDF, projectName: 'پروژه' }),
    ).rejects.toThrow()
    expect(calls.map((c) => c.command)).not.toContain('fs.write_file')
  })

  it.each(['opener.reveal_item_in_dir', 'path.resolve_directory'])(
    'a reveal refused at %s says so in Persian, never in the platform\'s words',
    async (step) => {
      const { revealInFolder, FOLDER_NOT_OPENED } = await loadDesktop(true, step)
      const { errText } = await import('../data/errors')
      const failure = await revealInFolder('سوروانل/پروژه/گزارش روزانه').then(() => null, (e: unknown) => e)
      expect(failure).toBeInstanceOf(Error)
      expect(errText(failure, 'پوشه باز نشد')).toBe(FOLDER_NOT_OPENED)
      expect(String((failure as Error).message)).not.toContain('refused')
    },
  )

  it('reveals a saved folder through the Documents path', async () => {
    const { revealInFolder, calls } = await loadDesktop(true)
    await revealInFolder('سوروانل/پروژه/گزارش روزانه')
    expect(calls.map((c) => c.command)).toEqual(['path.resolve_directory', 'path.join', 'opener.reveal_item_in_dir'])
    expect(calls[2]?.args).toEqual({ path: 'C:\\Users\\ali\\Documents\\سوروانل\\پروژه\\گزارش روزانه' })
  })
})

describe('saveExport in a browser', () => {
  it('downloads the bytes under the export name and releases the URL', async () => {
    const { saveExport } = await loadDesktop(false)
    let blob: Blob | undefined
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blob = b as Blob
      return 'blob:export-1'
    })
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicked: { href: string; download: string }[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download })
    })
    const result = await saveExport({
      section: 'گزارش روزانه',
      day: '2026-07-07',
      ext: 'pdf',
      mime: 'application/pdf',
      bytes: PDF,
      projectName: 'پروژه',
    })
    expect(result).toEqual({ kind: 'downloaded', name: 'گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf' })
    expect(clicked).toEqual([{ href: 'blob:export-1', download: 'گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf' }])
    expect(revoke).toHaveBeenCalledWith('blob:export-1')
    expect(blob?.type).toBe('application/pdf')
    expect(new Uint8Array(await blob!.arrayBuffer())).toEqual(PDF)
    expect(document.querySelector('a[download]')).toBeNull()
  })

  it('reveals nothing', async () => {
    const { revealInFolder } = await loadDesktop(false)
    await expect(revealInFolder('سوروانل/x')).resolves.toBeUndefined()
  })
})

describe('openMail', () => {
  const bad = ['mailto:', 'mailto:?subject=x', 'https://example.com/@x', 'not a url', '']
  it.each(bad)('refuses %j in both builds', async (url) => {
    for (const host of [false, true]) {
      const { openMail, calls } = await loadDesktop(host)
      expect(await openMail(url)).toBe(false)
      expect(calls).toEqual([])
    }
  })

  it('hands a valid address to the host, false when the host refuses', async () => {
    const ok = await loadDesktop(true)
    expect(await ok.openMail('mailto:support@example.com?subject=x')).toBe(true)
    expect(ok.calls).toEqual([{ command: 'opener.open_url', args: { url: 'mailto:support@example.com?subject=x' } }])
    const refused = await loadDesktop(true, 'opener.open_url')
    expect(await refused.openMail('mailto:support@example.com')).toBe(false)
  })

  it('navigates the browser window to the link', async () => {
    const { openMail } = await loadDesktop(false)
    const original = window.location
    const fake = { href: 'http://localhost/' }
    Object.defineProperty(window, 'location', { configurable: true, value: fake })
    try {
      expect(await openMail('mailto:support@example.com')).toBe(true)
      expect(fake.href).toBe('mailto:support@example.com')
    } finally {
      Object.defineProperty(window, 'location', { configurable: true, value: original })
    }
  })
})
