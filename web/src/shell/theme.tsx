import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from 'react'
import { Button, ConfigProvider, Tooltip, theme as kitTheme } from 'antd'
import type { MappingAlgorithm, ThemeConfig } from 'antd'
import faIR from 'antd/locale/fa_IR'
import { MoonIcon, SunIcon } from './icons'
import {
  BRAND_PRIMARY,
  BRAND_PRIMARY_DARK,
  ON_PRIMARY_DARK,
  cssVars,
  mixHex,
  surfaceFor,
  type ThemeMode,
} from './tokens'

export type { ThemeMode } from './tokens'

export const THEME_STORAGE_KEY = 'qel_theme'

const DARK_QUERY = '(prefers-color-scheme: dark)'
const COARSE_QUERY = '(pointer: coarse)'

export function readStoredTheme(): ThemeMode | null {
  try {
    const v = window.localStorage.getItem(THEME_STORAGE_KEY)
    return v === 'dark' || v === 'light' ? v : null
  } catch {
    return null
  }
}

function matchQuery(query: string): MediaQueryList | null {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null
    return window.matchMedia(query)
  } catch {
    return null
  }
}

export function prefersDarkScheme(): boolean {
  try {
    return matchQuery(DARK_QUERY)?.matches === true
  } catch {
    return false
  }
}

function subscribeCoarse(onChange: () => void): () => void {
  const mql = matchQuery(COARSE_QUERY)
  if (!mql || typeof mql.addEventListener !== 'function') return () => {}
  mql.addEventListener('change', onChange)
  return () => mql.removeEventListener('change', onChange)
}

function coarseNow(): boolean {
  try {
    return matchQuery(COARSE_QUERY)?.matches === true
  } catch {
    return false
  }
}

/** Follows the device live: a tablet with a keyboard attached switches control heights. */
export function useCoarsePointer(): boolean {
  return useSyncExternalStore(subscribeCoarse, coarseNow, () => false)
}

const HOVER_DARK = mixHex('#ffffff', BRAND_PRIMARY_DARK, 0.25)
const ACTIVE_DARK = mixHex('#000000', BRAND_PRIMARY_DARK, 0.15)

// Runs after the kit's dark algorithm: the palette is still derived from the
// light brand colour, only the primary colours that carry text are lightened.
const darkPrimary: MappingAlgorithm = (seed, map) => ({
  ...(map ?? kitTheme.darkAlgorithm(seed)),
  colorPrimary: BRAND_PRIMARY_DARK,
  colorPrimaryText: BRAND_PRIMARY_DARK,
  colorPrimaryBorderHover: BRAND_PRIMARY_DARK,
  colorPrimaryHover: HOVER_DARK,
  colorPrimaryTextHover: HOVER_DARK,
  colorPrimaryActive: ACTIVE_DARK,
  colorPrimaryTextActive: ACTIVE_DARK,
})

const DARK_ALGORITHM: MappingAlgorithm[] = [kitTheme.darkAlgorithm, darkPrimary]

export function buildThemeConfig(mode: ThemeMode, touch = false): ThemeConfig {
  const s = surfaceFor(mode)
  const token: ThemeConfig['token'] = {
    controlHeight: touch ? 44 : 32,
    colorPrimary: BRAND_PRIMARY,
    fontFamily: 'Vazirmatn, Tahoma, sans-serif',
    borderRadius: 10,
    borderRadiusLG: 14,
    colorBgLayout: s.page,
    colorBgContainer: s.card,
    colorBgElevated: s.raised,
    colorBorderSecondary: s.line,
    colorSplit: s.line,
  }
  const components: NonNullable<ThemeConfig['components']> = {
    Modal: { borderRadiusLG: 22 },
  }
  if (touch) components.Menu = { itemHeight: 44 }
  if (mode === 'light') {
    return { algorithm: kitTheme.defaultAlgorithm, token, components }
  }
  return {
    algorithm: DARK_ALGORITHM,
    token,
    components: {
      ...components,
      Button: { primaryColor: ON_PRIMARY_DARK },
      Checkbox: { colorWhite: ON_PRIMARY_DARK },
      Radio: { buttonSolidCheckedColor: ON_PRIMARY_DARK, colorWhite: ON_PRIMARY_DARK },
      Switch: { handleBg: ON_PRIMARY_DARK },
      Steps: { colorTextLightSolid: ON_PRIMARY_DARK },
      DatePicker: { colorTextLightSolid: ON_PRIMARY_DARK },
      Tag: { colorTextLightSolid: ON_PRIMARY_DARK },
    },
  }
}

/** Writes every `--qel-` variable and aligns the system bar colour with the header. */
export function applyThemeVars(mode: ThemeMode, el: HTMLElement = document.documentElement): void {
  const kit = kitTheme.getDesignToken(buildThemeConfig(mode))
  const vars: Record<string, string> = {
    ...cssVars(mode),
    '--qel-muted': kit.colorTextSecondary,
    '--qel-faint': kit.colorTextTertiary,
  }
  for (const [name, value] of Object.entries(vars)) el.style.setProperty(name, value)
  const card = surfaceFor(mode).card
  el.ownerDocument.querySelectorAll('meta[name="theme-color"]').forEach((m) => {
    m.setAttribute('content', card)
  })
}

export interface ThemeContextValue {
  mode: ThemeMode
  toggle: () => void
  setMode: (mode: ThemeMode) => void
}

export const ThemeContext = createContext<ThemeContextValue>({
  mode: 'light',
  toggle: () => {},
  setMode: () => {},
})

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext)
}

function initialMode(): ThemeMode {
  return readStoredTheme() ?? (prefersDarkScheme() ? 'dark' : 'light')
}

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [mode, setMode] = useState<ThemeMode>(initialMode)
  const touch = useCoarsePointer()

  // Stored at first mount too, so the system preference decides only on the very first run.
  useLayoutEffect(() => {
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, mode)
    } catch {
      // storage may be disabled; the theme still works for this page
    }
    const root = document.documentElement
    root.style.colorScheme = mode
    root.setAttribute('data-theme', mode)
    applyThemeVars(mode, root)
  }, [mode])

  const toggle = useCallback(() => setMode((m) => (m === 'dark' ? 'light' : 'dark')), [])
  const value = useMemo(() => ({ mode, toggle, setMode }), [mode, toggle])
  const config = useMemo(() => buildThemeConfig(mode, touch), [mode, touch])

  return (
    <ThemeContext.Provider value={value}>
      <ConfigProvider direction="rtl" locale={faIR} theme={config}>
        {children}
      </ConfigProvider>
    </ThemeContext.Provider>
  )
}

export interface ThemeToggleProps {
  style?: CSSProperties
  labeled?: boolean
}

export function ThemeToggle({ style, labeled = false }: ThemeToggleProps) {
  const { mode, toggle } = useTheme()
  const label = `نمای ${mode === 'dark' ? 'روشن' : 'تاریک'}`
  const button = (
    <Button
      type="text"
      style={style}
      aria-label={label}
      icon={mode === 'dark' ? <SunIcon /> : <MoonIcon />}
      onClick={toggle}
    >
      {labeled ? label : null}
    </Button>
  )
  return labeled ? button : <Tooltip title={label}>{button}</Tooltip>
}
