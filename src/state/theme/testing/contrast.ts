// Colours as a page test reads them: the opaque colour an element is drawn on and its text's
// contrast on it, as the themes' rule of 4.5:1 measures it.
export type Rgba = [number, number, number, number]

/** A computed colour as red, green, blue (0-255) and alpha (0-1). */
export function rgba(color: string): Rgba {
  const srgb = color.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/)
  if (srgb) {
    const [r, g, b] = [srgb[1], srgb[2], srgb[3]].map((part) => Number(part) * 255)
    return [r!, g!, b!, srgb[4] === undefined ? 1 : Number(srgb[4])]
  }
  const [r = 0, g = 0, b = 0, a = 1] = (color.match(/[\d.]+/g) ?? []).map(Number)
  return [r, g, b, color.startsWith('rgba') ? a : 1]
}

/** The opaque colour an element is drawn on: its own background over its ancestors'. */
export function drawnOn(of: Element | null): Rgba {
  const layers: Rgba[] = []
  for (let at = of; at !== null; at = at.parentElement) {
    const layer = rgba(getComputedStyle(at).backgroundColor)
    if (layer[3] > 0) layers.push(layer)
    if (layer[3] >= 1) break
  }
  return layers.reduceRight<Rgba>((under, over) => over3(over, under), [255, 255, 255, 1])
}

export function over3([r, g, b, a]: Rgba, [ur, ug, ub]: Rgba): Rgba {
  return [r * a + ur * (1 - a), g * a + ug * (1 - a), b * a + ub * (1 - a), 1]
}

export function luminance([r, g, b]: Rgba): number {
  const [lr, lg, lb] = [r, g, b].map((channel) => {
    const c = channel / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * lr! + 0.7152 * lg! + 0.0722 * lb!
}

/** The contrast of an element's text on what it is drawn on. */
export function contrast(of: Element): number {
  const background = drawnOn(of)
  const text = over3(rgba(getComputedStyle(of).color), background)
  const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a)
  return (light! + 0.05) / (dark! + 0.05)
}
