// The user guides view.
export default {
  documentation: 'Documentation',
  onThisPage: 'On this page',
  search: 'Search guides',
  openGuide: 'Open user guide',
  refresh: 'Refresh Guides',
  loading: 'Loading user guides…',
  loadError: 'User guides could not be loaded.',
  resizeNavigation: 'Resize guide navigation',
  lastUpdated: 'Last Verified',
  empty: 'No user guides available.',
  noMatch: 'No guides match “{query}”.',
}
