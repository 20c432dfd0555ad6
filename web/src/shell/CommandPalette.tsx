// Ctrl+K: jump to any section of the open project or to another project.
import { AppstoreOutlined, EnterOutlined, SearchOutlined } from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Button, Input, Modal, Tooltip, type InputRef } from 'antd'
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { api, type Project } from '../data/api'
import { matchPalette, paletteEntries, type PaletteEntry } from './menu'
import { cssColor } from './tokens'

export interface CommandPaletteProps {
  projectId: string
  perms: readonly string[]
  narrow: boolean
  onNavigate: (to: string) => void
}

const LIST_ID = 'qel-cmd-list'
const rowId = (index: number) => `qel-cmd-${index}`

export function CommandPalette({ projectId, perms, narrow, onNavigate }: CommandPaletteProps) {
  const [open, setOpen] = useState(false)
  const [query, setQuery] = useState('')
  const [highlight, setHighlight] = useState(0)
  const inputRef = useRef<InputRef>(null)

  // the physical key, so that it works under a Persian layout too
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.code === 'KeyK') {
        e.preventDefault()
        setOpen((o) => !o)
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  // a closed palette forgets what was typed
  useEffect(() => {
    setHighlight(0)
    if (!open) setQuery('')
  }, [open])

  const projects = useQuery({ queryKey: ['projects'], queryFn: () => api.projects<Project[]>(), enabled: open })
  const list = projects.data
  const shown = useMemo(
    () => matchPalette(paletteEntries(perms, projectId, Array.isArray(list) ? list : []), query),
    [perms, projectId, list, query],
  )

  useEffect(() => {
    if (!open) return
    document.getElementById(rowId(highlight))?.scrollIntoView?.({ block: 'nearest' })
  }, [open, highlight])

  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry) return
    setOpen(false)
    setQuery('')
    onNavigate(entry.to)
  }

  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault()
      setHighlight((h) => Math.max(0, Math.min(h + 1, shown.length - 1)))
    } else if (e.key === 'ArrowUp') {
      e.preventDefault()
      setHighlight((h) => Math.max(h - 1, 0))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      choose(shown[highlight])
    }
  }

  const trigger = narrow ? (
    <Button type="text" icon={<SearchOutlined />} aria-label="جست‌وجو" onClick={() => setOpen(true)} />
  ) : (
    <Button
      icon={<SearchOutlined />}
      onClick={() => setOpen(true)}
      style={{ minWidth: 180, color: cssColor.muted, justifyContent: 'flex-start' }}
    >
      <span style={{ flex: 1, textAlign: 'start' }}>پرش به…</span>
      <kbd
        dir="ltr"
        style={{
          fontSize: 11,
          fontFamily: 'inherit',
          border: `1px solid ${cssColor.line}`,
          borderRadius: 4,
          padding: '0 4px',
        }}
      >
        Ctrl K
      </kbd>
    </Button>
  )

  const active = shown[highlight] ? rowId(highlight) : undefined

  return (
    <>
      <Tooltip title="پرش به بخش یا پروژه (Ctrl+K)">{trigger}</Tooltip>
      <Modal
        open={open}
        onCancel={() => setOpen(false)}
        footer={null}
        closable={false}
        width={560}
        style={{ top: 80 }}
        destroyOnHidden
        afterOpenChange={(visible) => {
          if (visible) inputRef.current?.focus()
        }}
      >
        <Input
          ref={inputRef}
          autoFocus
          size="large"
          prefix={<SearchOutlined />}
          placeholder="نامِ بخش یا پروژه… (مثلاً «نامه» یا «تسک»)"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value)
            setHighlight(0)
          }}
          onKeyDown={onFieldKey}
          role="combobox"
          aria-expanded
          aria-controls={LIST_ID}
          aria-activedescendant={active}
          aria-autocomplete="list"
        />
        <div id={LIST_ID} role="listbox" style={{ maxHeight: 360, overflowY: 'auto', marginTop: 12 }}>
          {shown.length === 0 ? (
            <div style={{ padding: 12, textAlign: 'center', color: cssColor.muted }}>چیزی پیدا نشد</div>
          ) : (
            shown.map((entry, index) => {
              const lit = index === highlight
              return (
                <div
                  key={entry.key}
                  id={rowId(index)}
                  role="option"
                  aria-selected={lit}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => choose(entry)}
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 8,
                    padding: '8px 12px',
                    borderRadius: 8,
                    cursor: 'pointer',
                    background: lit ? cssColor.fill : undefined,
                  }}
                >
                  {entry.kind === 'project' && <AppstoreOutlined />}
                  <span style={{ flex: 1 }}>{entry.label}</span>
                  <span style={{ fontSize: 12, color: cssColor.muted }}>{entry.hint}</span>
                  {lit && <EnterOutlined />}
                </div>
              )
            })
          )}
        </div>
      </Modal>
    </>
  )
}

export default CommandPalette
