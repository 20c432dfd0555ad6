// The route table. Every page loads on first use; ProjectLayout is part of the entry bundle.
import { Spin } from 'antd'
import { lazy, Suspense, type ComponentType } from 'react'
import { Route, Routes } from 'react-router'
import { DeepLinkListener } from '../desktop/DeepLinkListener'
import { QuitGuard } from '../desktop/QuitGuard'
import { UpdatePrompt } from '../desktop/UpdatePrompt'
import { AuthGuard } from './AuthGuard'
import { ProjectLayout } from './ProjectLayout'

export function RouteSpinner() {
  return (
    <div style={{ display: 'grid', placeItems: 'center', height: '100vh' }}>
      <Spin size="large" />
    </div>
  )
}

const LoginPage = lazy(() => import('../accounts/LoginPage'))
const JoinPage = lazy(() => import('../accounts/JoinPage'))
const ProjectsPage = lazy(() => import('../accounts/ProjectsPage'))
const DevicesPage = lazy(() => import('../accounts/DevicesPage'))

const FeedbackPage = lazy(() => import('../accounts/FeedbackPage'))
const OnboardingPage = lazy(() => import('../accounts/OnboardingPage'))
const FirstRunPage = lazy(() => import('../accounts/FirstRunPage'))
const WorkspacePage = lazy(() => import('../accounts/WorkspacePage'))
const NotFoundPage = lazy(() => import('../accounts/NotFoundPage'))
const AuditPage = lazy(() => import('../accounts/AuditPage'))
const TeamPage = lazy(() => import('../accounts/TeamPage'))
// one page behind five routes: the daily report's tabs
const ReportsPage = lazy(() => import('../sitelog/ReportsPage'))
const PhotosPage = lazy(() => import('../sitelog/PhotosPage'))
const WarehousePage = lazy(() => import('../sitelog/WarehousePage'))
const FinancePage = lazy(() => import('../sitelog/FinancePage'))
const EquipmentPage = lazy(() => import('../sitelog/EquipmentPage'))
const HsePage = lazy(() => import('../safety/HsePage'))
const QcPage = lazy(() => import('../safety/QcPage'))
const ChecklistsPage = lazy(() => import('../safety/ChecklistsPage'))
const SafetyScorePage = lazy(() => import('../safety/SafetyScorePage'))
const PpePage = lazy(() => import('../safety/PpePage'))
const TbmPage = lazy(() => import('../safety/TbmPage'))
const DocumentsPage = lazy(() => import('../office/DocumentsPage'))
const LettersPage = lazy(() => import('../office/LettersPage'))
const TicketsPage = lazy(() => import('../office/TicketsPage'))
const MeetingsPage = lazy(() => import('../office/MeetingsPage'))
const ApprovalsPage = lazy(() => import('../office/ApprovalsPage'))
const FormsPage = lazy(() => import('../office/FormsPage'))
const SchedulePage = lazy(() => import('../planning/SchedulePage'))
const ContractsPage = lazy(() => import('../planning/ContractsPage'))
const TasksPage = lazy(() => import('../planning/TasksPage'))
const QuotationsPage = lazy(() => import('../planning/QuotationsPage'))
const EstimatePage = lazy(() => import('../planning/EstimatePage'))
const EstimateAnalysisPage = lazy(() => import('../planning/EstimateAnalysisPage'))
const ProjectHomePage = lazy(() => import('../sitelog/ProjectHomePage'))
const PerformancePage = lazy(() => import('../office/PerformancePage'))

/** Pages inside a project, by their path under /p/:projectId ("" is the index route). */
const PROJECT_PAGES: readonly (readonly [path: string, Page: ComponentType])[] = [
  ['', ProjectHomePage],
  ['daily-reports', ReportsPage],
  ['work-log', ReportsPage],
  ['report-settings', ReportsPage],
  ['attendance', ReportsPage],
  ['today-photos', ReportsPage],
  ['warehouse', WarehousePage],
  ['photos', PhotosPage],
  ['documents', DocumentsPage],
  ['meetings', MeetingsPage],
  ['approvals', ApprovalsPage],
  ['forms', FormsPage],
  ['schedule', SchedulePage],
  ['equipment', EquipmentPage],
  ['checklists', ChecklistsPage],
  ['qc', QcPage],
  ['hse', HsePage],
  ['audit', AuditPage],
  ['team', TeamPage],
  ['safety-score', SafetyScorePage],
  ['ppe', PpePage],
  ['tbm', TbmPage],
  ['finance', FinancePage],
  ['estimate', EstimatePage],
  ['estimate-analysis', EstimateAnalysisPage],
  ['quotations', QuotationsPage],
  ['tasks', TasksPage],
  ['contracts', ContractsPage],
  ['tickets', TicketsPage],
  ['letters', LettersPage],
  ['performance', PerformancePage],
]

/** The project child paths the table declares, for checks elsewhere. */
export const PROJECT_CHILD_PATHS: readonly string[] = PROJECT_PAGES.map(([path]) => path)

export function AppRoutes() {
  return (
    <Suspense fallback={<RouteSpinner />}>
      <QuitGuard />
      <DeepLinkListener />
      <UpdatePrompt />
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route path="/join" element={<JoinPage />} />
        <Route path="/join/:token" element={<JoinPage />} />
        <Route path="/feedback" element={<FeedbackPage />} />
        <Route element={<AuthGuard />}>
          <Route path="/" element={<ProjectsPage />} />
          <Route path="/onboarding" element={<OnboardingPage />} />
          <Route path="/first-run" element={<FirstRunPage />} />
          <Route path="/workspace" element={<WorkspacePage />} />
          <Route path="/devices" element={<DevicesPage />} />
          <Route path="/p/:projectId" element={<ProjectLayout />}>
            {PROJECT_PAGES.map(([path, Page]) =>
              path === '' ? (
                <Route key="index" index element={<Page />} />
              ) : (
                <Route key={path} path={path} element={<Page />} />
              ),
            )}
          </Route>
        </Route>
        <Route path="*" element={<NotFoundPage />} />
      </Routes>
    </Suspense>
  )
}
