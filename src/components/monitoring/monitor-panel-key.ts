// The Monitor panel's menu key: the view Main shows it under and the monitoring window returns to.
export const MONITORING_MENU_KEY = 'monitoring'
