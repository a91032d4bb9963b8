// Runs at the creation of every document in every frame of AI views and sign-in pop-ups: thin scrollbars, the
// rounded page and its background for the top-level page, cross-origin link clicks turned into new-window
// requests, and no printing from frames.

const styleId = "pellora-scrollbar-style";

const topLevelRules = [
  "html { color-scheme: light; background-color: #ffffff !important; }",
  "@media (prefers-color-scheme: dark) { html { color-scheme: dark; background-color: #000000 !important; } }",
  "body { min-height: 100vh !important; border-radius: 8px !important; background-color: Canvas;" +
    " clip-path: inset(0 round 8px) !important; -webkit-clip-path: inset(0 round 8px) !important; }",
];

const scrollbarRules = [
  "* { scrollbar-width: thin !important; scrollbar-color: rgba(55, 70, 82, 0.36) transparent !important; }",
  "::-webkit-scrollbar { width: 8px !important; height: 8px !important; background: transparent !important; }",
  "::-webkit-scrollbar-track, ::-webkit-scrollbar-track-piece, ::-webkit-scrollbar-corner { background: transparent !important; }",
  "::-webkit-scrollbar-thumb { min-height: 36px !important; border: 2px solid transparent !important;" +
    " border-radius: 999px !important; background-color: rgba(55, 70, 82, 0.36) !important;" +
    " background-clip: padding-box !important; }",
  "::-webkit-scrollbar-thumb:hover { background-color: rgba(45, 124, 148, 0.48) !important; }",
];

function isTopLevel(): boolean {
  try {
    return window.top === window;
  } catch {
    return false;
  }
}

// The page may replace its whole head or root element; the style goes back in whenever it went missing or was
// changed.
function keepStyle(css: string): void {
  const install = () => {
    try {
      const root = document.documentElement;
      if (!root) return;
      let style = document.getElementById(styleId);
      if (!style) {
        style = document.createElement("style");
        style.id = styleId;
        style.setAttribute("data-pellora", "scrollbar");
        (document.head || root).appendChild(style);
      }
      if (style.textContent !== css) style.textContent = css;
    } catch {
      // A page that forbids the change keeps its own look.
    }
  };
  const observe = () => {
    try {
      const root = document.documentElement;
      if (root) new MutationObserver(install).observe(root, { childList: true });
    } catch {
      // Nothing to watch yet.
    }
  };
  install();
  observe();
  document.addEventListener(
    "DOMContentLoaded",
    () => {
      install();
      observe();
    },
    { once: true },
  );
}

// A plain left click on a link to another origin asks for a new window, which the program hands to the system
// browser, instead of leaving the site inside its view.
function sendForeignLinksOut(): void {
  document.addEventListener(
    "click",
    (event) => {
      try {
        if (event.button !== 0) return;
        const path = typeof event.composedPath === "function" ? event.composedPath() : [];
        let link: Element | null = null;
        for (const node of path) {
          const element = node as Element | null;
          if (
            element &&
            element.nodeType === 1 &&
            typeof element.matches === "function" &&
            element.matches("a[href], area[href]")
          ) {
            link = element;
            break;
          }
        }
        if (!link || link.hasAttribute("download")) return;
        const url = new URL(link.getAttribute("href") ?? "", document.baseURI);
        if (url.protocol !== "http:" && url.protocol !== "https:") return;
        if (url.origin === window.location.origin) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        window.open(url.href, "_blank");
      } catch {
        // A link the page built oddly keeps its own behaviour.
      }
    },
    true,
  );
}

// Only the top-level page may ask for the print dialog; a frame (an advertisement, say) may not.
function keepFramesFromPrinting(): void {
  try {
    Object.defineProperty(window, "print", { value: function print() {}, writable: false, configurable: false });
  } catch {
    // Already fixed by the page: the program still shows a dialog only for the user's own press.
  }
}

export default function runStartScript(): void {
  const topLevel = isTopLevel();
  if (!topLevel) keepFramesFromPrinting();
  const css = [...(topLevel ? topLevelRules : []), ...scrollbarRules].join("\n");
  keepStyle(css);
  sendForeignLinksOut();
}
