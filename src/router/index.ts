import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router } from 'vue-router'

export const ROUTE_NAMES = {
  login: 'Login',
} as const

const routes: RouteRecordRaw[] = [
  { path: '/', redirect: { name: ROUTE_NAMES.login } },
  {
    path: '/login',
    name: ROUTE_NAMES.login,
    component: () => import('@/window/login/LoginView.vue'),
  },
  { path: '/:pathMatch(.*)*', redirect: '/login' },
]

// Hash history: the pages are served from the files embedded in the desktop program, which has
// no server-side fallback for deep links.
export function createAppRouter(): Router {
  return createRouter({ history: createWebHashHistory(), routes })
}
