import { createOverlayHost, overlayElementId, removeOverlay } from "./shared/download-overlay";

export interface FlightConfig {
  accent: string;
}

const tileSize = 38;

// A download tile that rises in the middle of the view and flies into the lower-left corner, where the
// downloads button sits; it takes itself down when the flight ends, and after 1.1 s whatever happened.
// A card already up stays: a download that finished before its flight began still shows that it is done.
export default function runDownloadFlight(config: FlightConfig): void {
  try {
    if (window.__pelloraDownloadFeedback?.root !== undefined && document.getElementById(overlayElementId)) return;
    removeOverlay();
    const { host, root } = createOverlayHost({
      position: "fixed",
      inset: "0",
      "z-index": "2147483647",
      "pointer-events": "none",
      background: "transparent",
      contain: "layout style paint",
      display: "block",
      margin: "0",
      padding: "0",
      border: "0",
    });
    const tile = document.createElement("div");
    const tileStyle: Record<string, string> = {
      position: "absolute",
      left: "0",
      top: "0",
      width: `${tileSize}px`,
      height: `${tileSize}px`,
      display: "grid",
      "place-items": "center",
      "box-sizing": "border-box",
      border: "1px solid rgba(255,255,255,.78)",
      "border-radius": "11px",
      color: "#ffffff",
      background: config.accent,
      "box-shadow": "0 12px 30px rgba(18,31,38,.28)",
      opacity: "0",
    };
    for (const [name, value] of Object.entries(tileStyle)) tile.style.setProperty(name, value);
    tile.appendChild(downloadIcon());
    root.appendChild(tile);
    (document.documentElement || document.body).appendChild(host);
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      try {
        host.remove();
      } catch {
        // Already gone with the page.
      }
    };
    window.__pelloraDownloadFeedback = { remove };
    const middle = "translate(calc(50vw - 19px), calc(50vh - 19px))";
    const corner = "translate(12px, calc(100vh - 66px))";
    try {
      const animation = tile.animate(
        [
          { offset: 0, opacity: 0, transform: middle + " scale(.72) rotate(5deg)" },
          { offset: 0.12, opacity: 1, transform: middle + " scale(1)" },
          {
            offset: 0.46,
            opacity: 1,
            transform: "translate(calc(34vw - 19px), calc(40vh - 19px)) scale(1.04) rotate(-7deg)",
          },
          { offset: 0.78, opacity: 1, transform: corner + " scale(.72)" },
          { offset: 0.9, opacity: 1, transform: corner + " scale(1.08)" },
          { offset: 1, opacity: 0, transform: corner + " scale(.88)" },
        ],
        { duration: 820, easing: "cubic-bezier(.32,.72,0,1)", fill: "forwards" },
      );
      animation.finished.then(remove, remove);
    } catch {
      remove();
    }
    setTimeout(remove, 1100);
  } catch {
    // A page that does not let the overlay in simply shows no flight.
  }
}

function downloadIcon(): SVGSVGElement {
  const svgNs = "http://www.w3.org/2000/svg";
  const icon = document.createElementNS(svgNs, "svg");
  const attributes: Record<string, string> = {
    width: "19",
    height: "19",
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "2.35",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
  };
  for (const [name, value] of Object.entries(attributes)) icon.setAttribute(name, value);
  for (const d of ["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4", "m7 10 5 5 5-5", "M12 15V3"]) {
    const line = document.createElementNS(svgNs, "path");
    line.setAttribute("d", d);
    icon.appendChild(line);
  }
  return icon;
}
