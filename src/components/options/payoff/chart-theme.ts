// The payoff chart's colours by role, for the window's theme.
import type { Theme } from '@/shared/events.generated'

export interface ChartTheme {
  profit: string
  profitFill: string
  loss: string
  lossFill: string
  currentPrice: string
  breakEven: string
  grid: string
  zeroLine: string
  text: string
  mutedText: string
  hoverBackground: string
  neutral: string
  fontFamily: string
  fontSize: number
}

const FONT = '-apple-system, "Segoe UI", Roboto, "Noto Sans", "PingFang SC", sans-serif'

const THEMES: Readonly<Record<Theme, ChartTheme>> = {
  light: {
    profit: '#1e8e3e',
    profitFill: 'rgba(30, 142, 62, 0.15)',
    loss: '#c5221f',
    lossFill: 'rgba(197, 34, 31, 0.15)',
    currentPrice: '#1a73e8',
    breakEven: '#b06000',
    grid: '#e3e6ea',
    zeroLine: '#9aa0a6',
    text: '#202124',
    mutedText: '#5f6368',
    hoverBackground: '#ffffff',
    neutral: '#5f6368',
    fontFamily: FONT,
    fontSize: 12,
  },
  dark: {
    profit: '#5bb974',
    profitFill: 'rgba(91, 185, 116, 0.18)',
    loss: '#f28b82',
    lossFill: 'rgba(242, 139, 130, 0.18)',
    currentPrice: '#8ab4f8',
    breakEven: '#fdd663',
    grid: '#3c4043',
    zeroLine: '#80868b',
    text: '#e8eaed',
    mutedText: '#bdc1c6',
    hoverBackground: '#303134',
    neutral: '#9aa0a6',
    fontFamily: FONT,
    fontSize: 12,
  },
}

export function chartTheme(theme: Theme): ChartTheme {
  return THEMES[theme] ?? THEMES.light
}
