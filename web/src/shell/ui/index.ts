import './ui.css'

export {
  ListDetail,
  DetailPane,
  listRowProps,
  useWideLayout,
  useMinWidth,
  useInPane,
  adjacentId,
  isTypingTarget,
  listDetailHeight,
  WIDE_LAYOUT_MIN,
} from './ListDetail'
export type { ListDetailProps, DetailPaneProps, ListRowProps, RowId } from './ListDetail'
export { ListTable } from './ListTable'
export type { ListTableProps } from './ListTable'
export { KpiCard } from './KpiCard'
export type { KpiCardProps } from './KpiCard'
export { GradientHeader, CompletenessRing } from './GradientHeader'
export type { GradientHeaderProps, CompletenessRingProps } from './GradientHeader'
export { MetricGrid, MetricTile } from './Metric'
export type { MetricItem, MetricGridProps } from './Metric'
export { Pill, Note, SurfaceCard, GradientButton, ActionRow } from './parts'
export type { PillProps, NoteProps, ActionRowProps } from './parts'
export { BrandHeader, BrandBadge, LogoMark, BRAND_MARK_PATH } from './Brand'
export { FeedbackButton } from './FeedbackButton'
export type { FeedbackButtonProps } from './FeedbackButton'
export { OfflineBanner, NeedsInternetBanner } from './Banners'
export { BackButton } from './BackButton'
export type { BackButtonProps } from './BackButton'
export { NumberField, parseNumberText, formatNumberText, numberFieldRule } from './NumberField'
export type { NumberFieldProps } from './NumberField'
