// Start-up of the web application. The order matters: the error log must be listening before
// anything else can fail, and the router is fixed for the page's whole life.
import { QueryClientProvider } from '@tanstack/react-query'
import { App as KitApp, ConfigProvider, message } from 'antd'
import faIR from 'antd/locale/fa_IR'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { BrowserRouter, HashRouter } from 'react-router'
import { installErrorHandlers } from './data/crash'
import { installSessionSync, useSession } from './data/session'
import { ErrorBoundary } from './shell/ErrorBoundary'
import { installDropGuard } from './shell/helpers'
import { isDesktop } from './shell/platform'
import { registerServiceWorker } from './shell/pwa'
import { createQueryClient } from './shell/queryClient'
import { AppRoutes } from './shell/routes'
import { ThemeProvider, buildThemeConfig, prefersDarkScheme, readStoredTheme } from './shell/theme'
import './shell/styles.css'

export { isDesktop }

// 1. the one query cache
const queryClient = createQueryClient()

// 2. window errors and unhandled rejections go to the local error log from here on
installErrorHandlers()

// 3. messages shown outside the React tree still get the page's direction, locale and theme
ConfigProvider.config({
  holderRender: (children) => (
    <ConfigProvider
      direction="rtl"
      locale={faIR}
      theme={buildThemeConfig(readStoredTheme() ?? (prefersDarkScheme() ? 'dark' : 'light'))}
    >
      {children}
    </ConfigProvider>
  ),
})
void registerServiceWorker(() => {
  void message.success('سوروانل آمادهٔ کار آفلاین است')
})

// 4. a file dropped outside an upload area must not replace the application
installDropGuard(window)

// 5. inside the host the routes live after the "#"
const Router = isDesktop ? HashRouter : BrowserRouter

// One user's cached answers must not show to the next one who signs in on this page.
useSession.subscribe((state, previous) => {
  if (previous.token && !state.token) queryClient.clear()
})
installSessionSync()

// 6. mount
const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ThemeProvider>
        <KitApp>
          <ErrorBoundary>
            <QueryClientProvider client={queryClient}>
              <Router>
                <AppRoutes />
              </Router>
            </QueryClientProvider>
          </ErrorBoundary>
        </KitApp>
      </ThemeProvider>
    </StrictMode>,
  )
}
