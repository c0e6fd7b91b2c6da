// How instruments are named across the panels.
export default {
  strategyExchange: 'STRATEGY',
}
