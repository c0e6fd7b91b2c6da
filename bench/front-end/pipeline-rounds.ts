// The rounds of a page pipeline's benchmark: ours and the bare peer measured in the same round,
// their order alternating so that neither always runs on a warmer heap, and the medians printed.

export interface PipelineRound {
  ms: number
  longestDrain: number
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]!
}

/**
 * Runs `rounds` rounds of `ours` beside `bare` and prints the medians of both, of their ratio and
 * of the longest drain, followed by `described` (what one round moves).
 */
export async function runPipelineRounds(
  rounds: number,
  ours: () => Promise<PipelineRound>,
  bare: () => number,
  described: string,
): Promise<void> {
  const pipeline: number[] = []
  const peers: number[] = []
  const ratios: number[] = []
  const drains: number[] = []
  for (let round = 0; round < rounds; round += 1) {
    let measured: PipelineRound
    let peer: number
    if (round % 2 === 0) {
      measured = await ours()
      peer = bare()
    } else {
      peer = bare()
      measured = await ours()
    }
    pipeline.push(measured.ms)
    drains.push(measured.longestDrain)
    peers.push(peer)
    ratios.push(measured.ms / peer)
  }
  console.log(
    `pipeline ${median(pipeline).toFixed(2)} ms, bare ${median(peers).toFixed(2)} ms, ` +
      `ratio ${median(ratios).toFixed(2)}, longest drain ${median(drains).toFixed(2)} ms ` +
      `(medians of ${rounds} rounds, ${described})`,
  )
}
