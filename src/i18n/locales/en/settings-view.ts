// The settings view and its cards (the scale options' labels sit beside them in index.ts).
export default {
  groups: {
    display: 'Display',
    displayHint: 'Visual scale and spacing',
    interaction: 'Interaction',
    interactionHint: 'Confirmation and behavior',
    orderAlerts: 'Order Alerts',
    orderAlertsHint: 'Timeout and sound alerts',
  },
  actions: { resetCard: 'Reset this card' },
  uiScale: 'Interface scale',
  textScale: 'Text size',
  tvMode: { active: 'TV Mode' },
  density: {
    label: 'Density',
    compact: 'Compact',
    comfortable: 'Comfortable',
    spacious: 'Spacious',
  },
  marketPriceFlash: 'Flash market price changes',
  hideStrategyContractPrefix: 'Hide strategy contract prefix',
  textColor: {
    group: 'Text Colors',
    primary: 'Primary Text',
    secondary: 'Secondary Text',
    table: 'Table Text',
    resetAll: 'Reset all text colors',
    resetPrimary: 'Reset primary text color',
    resetSecondary: 'Reset secondary text color',
    resetTable: 'Reset table text color',
  },
  closeConfirmation: { label: 'Tab Close Confirmation' },
  orderConfirmations: {
    add: 'New Order Confirmation',
    amend: 'Amend Order Confirmation',
    cancel: 'Cancel Order Confirmation',
  },
  windowLinking: { autoLinkPopupWindows: 'Auto-link New Popup Windows' },
  orderAlerts: {
    timeout: 'Order Alert Timeout',
    sound: 'Order Alert Sound',
    soundRepeat: 'Repeat Alert Sound',
    repeatInterval: 'Repeat Interval',
  },
  helper: {
    grouping: 'Settings are grouped by display, interaction, and recovery behavior.',
    scaleDensity:
      'Interface scale controls interface geometry. Text size controls readable text, including table values; table rows and headers expand when needed to prevent clipping. The 250% and 300% options enable TV Mode for projected displays. Density controls spacing, padding, table row/header space, and layout compactness.',
    textColors:
      'Text colors apply to normal primary, secondary, and table text. Trading states, alerts, disabled text, and semantic colors keep their standard colors.',
    persistDevice: 'Changes apply immediately and persist on this device.',
    confirmBeforeClose: 'Show a confirmation dialog before closing tabs or tab groups.',
    orderConfirmations: 'Order confirmation switches apply to every matching order flow.',
    autoLinkPopupWindows:
      'New popped-out windows inherit the current window link group when available.',
    orderAlerts:
      'Order Alert Sound enables one-time sounds for fills (including partial fills) and rejections, plus timeout alarms. Repeat sound and interval apply only to active timeout alerts.',
  },
}
