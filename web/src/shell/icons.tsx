// Icons of the shell itself, in one place so the header, the menu drawer and
// the accounts pages show the same glyphs.
export { MoonOutlined as MoonIcon, SunOutlined as SunIcon } from '@ant-design/icons'
