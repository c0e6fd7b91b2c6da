// The latency monitor (Main's Stats page). The hops keep their technical names in every language.
export default {
  title: 'Latency monitor',
  stream: 'Stream',
  total: 'Total (ms)',
  average: 'Average of last {count}',
  longest: 'Longest of last {count}',
  note: 'Milliseconds each part of the last update of a stream took, from the broker connection to this page, while this page is shown.',
  streams: {
    prices: 'Prices',
    depth: 'Depth',
    orders: 'Orders',
    fills: 'Fills',
  },
}
