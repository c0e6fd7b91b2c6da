/** The dock component of the spreader builder, also its UI state's fall-back panel id. */
export const SPREADER_BUILDER_PANEL_KEY = 'spreaderbuilder'
