import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type Router,
} from 'vue-router'
import { useAuthStore } from '@/state/auth/auth-store'
import type { WindowType } from '@/window/window-types'

export const ROUTE_NAMES = {
  login: 'Login',
  main: 'Main',
  monitoring: 'Monitoring',
  strategyContractEditor: 'StrategyContractEditor',
  popup: 'Popup',
} as const

/** The kind of window a route is shown in. */
export type { WindowType }

declare module 'vue-router' {
  interface RouteMeta {
    windowType?: WindowType
    requiresAuth?: boolean
  }
}

// Main's dock pages, and the one dock layout of a dock pop-up.
const mainView = () => import('@/window/main/MainView.vue')
const popupView = () => import('@/window/popup/PopupView.vue')

const routes: RouteRecordRaw[] = [
  { path: '/', redirect: { name: ROUTE_NAMES.login } },
  {
    path: '/login',
    name: ROUTE_NAMES.login,
    component: () => import('@/window/login/LoginView.vue'),
    meta: { windowType: 'login', requiresAuth: false },
  },
  {
    path: '/main',
    name: ROUTE_NAMES.main,
    component: mainView,
    meta: { windowType: 'main', requiresAuth: true },
  },
  {
    path: '/monitoring',
    name: ROUTE_NAMES.monitoring,
    component: () => import('@/window/monitoring/MonitoringWindowView.vue'),
    meta: { windowType: 'popupRoute', requiresAuth: true },
  },
  {
    path: '/strategy-contract-editor',
    name: ROUTE_NAMES.strategyContractEditor,
    component: () => import('@/window/strategy-contract-editor/StrategyContractEditorView.vue'),
    meta: { windowType: 'strategyContractEditor', requiresAuth: true },
  },
  {
    path: '/popup',
    name: ROUTE_NAMES.popup,
    component: popupView,
    meta: { windowType: 'popupDockview' },
  },
  { path: '/network-settings', redirect: '/main' },
  { path: '/:pathMatch(.*)*', redirect: '/login' },
]

/** What the guard needs of the session. */
export interface GuardAuth {
  loadAuth(): Promise<void>
  readonly isAuthenticated: boolean
}

/**
 * Before every navigation: the session is read once per page; a page that needs a session goes to
 * the Login page without one, and the Login page goes to Main while someone is signed in.
 */
export async function sessionGuard(
  to: Pick<RouteLocationNormalized, 'path' | 'meta'>,
  auth: GuardAuth,
): Promise<true | RouteLocationRaw> {
  try {
    await auth.loadAuth()
  } catch (failure) {
    console.error('[router] failed to read the session', failure)
  }
  if (to.meta.requiresAuth === true && !auth.isAuthenticated) return { path: '/login' }
  if (to.path === '/login' && auth.isAuthenticated) return { path: '/main' }
  return true
}

// Hash history: the pages are served from the files embedded in the desktop program, which has
// no server-side fallback for deep links.
export function createAppRouter(): Router {
  const router = createRouter({ history: createWebHashHistory(), routes })
  router.beforeEach((to) => sessionGuard(to, useAuthStore()))
  return router
}
