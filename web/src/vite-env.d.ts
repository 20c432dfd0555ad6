/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the API server; empty means the page's own origin. */
  readonly VITE_API_ORIGIN?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
