// Turns a chart's SVG into a PNG at twice its on-screen size: the SVG goes in as a data: address (the
// page's policy allows data: images, not blob:), drawn without foreignObject so the canvas stays untainted.
const SVG_NS = "http://www.w3.org/2000/svg";
const PNG_PREFIX = "data:image/png;base64,";

/** The SVG as a standalone document: its size, its namespace and the page's font for all text. */
export function standaloneSvg(svg: SVGSVGElement, width: number, height: number, fontFamily: string): string {
  const clone = svg.cloneNode(true) as SVGSVGElement;
  clone.setAttribute("xmlns", SVG_NS);
  clone.setAttribute("width", String(width));
  clone.setAttribute("height", String(height));
  const style = document.createElementNS(SVG_NS, "style");
  style.textContent = `text { font-family: ${fontFamily || "system-ui, sans-serif"}; }`;
  clone.insertBefore(style, clone.firstChild);
  return new XMLSerializer().serializeToString(clone);
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("the chart could not be drawn"));
    img.src = src;
  });
}

/** The chart as base64 PNG text over the theme's background. */
export async function chartPngBase64(svg: SVGSVGElement, background: string): Promise<string> {
  const { width, height } = svg.getBoundingClientRect();
  if (width <= 0 || height <= 0) throw new Error("the chart is not on screen");
  const font = getComputedStyle(document.body).fontFamily;
  const text = standaloneSvg(svg, width, height, font);
  const img = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`);
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * 2);
  canvas.height = Math.round(height * 2);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas to draw on");
  ctx.scale(2, 2);
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(img, 0, 0, width, height);
  const url = canvas.toDataURL("image/png");
  if (!url.startsWith(PNG_PREFIX)) throw new Error("the browser could not encode a PNG");
  return url.slice(PNG_PREFIX.length);
}
