// Test help for the kit: its tables and selections measure themselves with ResizeObserver (absent in jsdom).
import { fireEvent, screen } from '@testing-library/react'

if (typeof window !== 'undefined' && !('ResizeObserver' in window)) {
  class StillObserver {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  }
  Object.assign(window, { ResizeObserver: StillObserver })
  Object.assign(globalThis, { ResizeObserver: StillObserver })
}

/** Opens the selection and picks the choice with that label. */
export async function choose(select: HTMLElement, label: string): Promise<void> {
  fireEvent.mouseDown(select)
  await screen.findAllByRole('listbox')
  const option = (await screen.findAllByTitle(label)).find((el) => el.classList.contains('ant-select-item-option'))
  if (!option) throw new Error(`no choice ${label}`)
  fireEvent.click(option)
}

/** The labels a selection offers, once opened. */
export async function choices(select: HTMLElement): Promise<string[]> {
  fireEvent.mouseDown(select)
  await screen.findAllByRole('listbox')
  return Array.from(document.querySelectorAll('.ant-select-item-option')).map((el) => el.getAttribute('title') ?? '')
}

/** The button whose text is exactly `text`; cheaper than a role query over the kit's markup. */
export function buttonNamed(text: string, root: ParentNode = document): HTMLButtonElement {
  const button = Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === text)
  if (!button) throw new Error(`no button ${text}`)
  return button
}
