import { DOWNLOAD_CARD_ARMING_MS } from "../native/generated/nativeContract";
import { createOverlayHost, removeOverlay } from "./shared/download-overlay";

export interface CardConfig {
  fileName: string;
  accent: string;
  dark: boolean;
  // Carried by every report, so that a card already replaced by a newer one is not acted on.
  token: string;
  // After this long the card reports "close" itself.
  lifetimeMs: number;
}

export type CardAction = "open" | "folder" | "close";

const palettes = {
  light: {
    surface: "rgba(255,255,255,.98)",
    ink: "#273136",
    muted: "#64727a",
    button: "rgba(238,242,244,.92)",
    border: "rgba(214,224,229,.92)",
  },
  dark: {
    surface: "rgba(8,8,8,.98)",
    ink: "#f5f5f5",
    muted: "#a3a3a3",
    button: "rgba(255,255,255,.10)",
    border: "rgba(255,255,255,.18)",
  },
};

const cardWidth = 350;
const cardHeight = 76;
const margin = 8;
// How long the card must have been plainly on screen before its buttons answer.
const armingMs = DOWNLOAD_CARD_ARMING_MS;

const cardCss = [
  ":host { all: initial; }",
  ".card { box-sizing: border-box; width: 100%; height: 100%; display: grid;" +
    " grid-template-columns: 30px minmax(0,1fr) auto; align-items: center; gap: 8px; padding: 8px;" +
    " border: 1px solid var(--border); border-radius: 10px; color: var(--ink); background: var(--surface);" +
    " box-shadow: 0 12px 30px rgba(18,31,38,.18); pointer-events: auto; opacity: 0;" +
    " transform: translateX(20px) scale(.97); font-family: inherit; }",
  ".mark { width: 28px; height: 28px; border-radius: 8px; display: grid; place-items: center; color: #ffffff;" +
    " background: #1c9a72; font-size: 15px; font-weight: 700; }",
  ".text { min-width: 0; }",
  ".title { font-size: 12px; line-height: 1.25; }",
  ".file { color: var(--muted); font-size: 10px; line-height: 1.25; white-space: nowrap; overflow: hidden;" +
    " text-overflow: ellipsis; }",
  // A failure's reason is read in full: up to three lines, a word or a path broken only where it cannot fit.
  ".file.reason { color: var(--ink); white-space: normal; display: -webkit-box; -webkit-box-orient: vertical;" +
    " -webkit-line-clamp: 3; overflow-wrap: break-word; word-break: normal; }",
  ".actions { display: flex; gap: 4px; }",
  "button { height: 28px; border: 0; border-radius: 7px; color: var(--ink); background: var(--button);" +
    " font: inherit; font-size: 10.5px; padding: 0 9px; cursor: pointer; margin: 0; }",
  "button.close { width: 28px; padding: 0; font-size: 17px; }",
  "button:hover { color: var(--accent); }",
].join("\n");

function element(tag: string, className: string, text?: string): HTMLElement {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// The "下载完成" card in the view's upper-right corner, with the file's name and buttons to open the file, show
// its folder, or close the card. Its buttons report {action, token} on the overlay's channel.
export default function runDownloadCard(config: CardConfig): void {
  try {
    const report = (action: CardAction) => {
      try {
        const channel = window.webkit?.messageHandlers.pelloraDownloadOverlay;
        channel?.postMessage(JSON.stringify({ action, token: config.token }));
      } catch {
        // A page without the channel has nobody to tell.
      }
    };
    removeOverlay();
    const { host, root } = createOverlayHost({
      position: "fixed",
      top: `${margin}px`,
      right: `${margin}px`,
      left: "auto",
      bottom: "auto",
      width: `min(${cardWidth}px, calc(100vw - ${2 * margin}px))`,
      height: `${cardHeight}px`,
      "z-index": "2147483647",
      "pointer-events": "none",
      background: "transparent",
      display: "block",
      margin: "0",
      padding: "0",
      border: "0",
      "font-family": '"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", sans-serif',
    });
    const style = document.createElement("style");
    style.textContent = cardCss;
    const card = element("div", "card");
    const palette = config.dark ? palettes.dark : palettes.light;
    const variables = {
      "--accent": config.accent,
      "--surface": palette.surface,
      "--ink": palette.ink,
      "--muted": palette.muted,
      "--button": palette.button,
      "--border": palette.border,
    };
    for (const [name, value] of Object.entries(variables)) card.style.setProperty(name, value);
    const title = element("div", "title", "下载完成");
    const file = element("div", "file", config.fileName);
    const text = element("div", "text");
    text.append(title, file);
    const actions = element("div", "actions");

    // The page owns the host element and may restyle or move it, so whether the card can be seen is judged from
    // what the engine computes for the host and the root element, and from where the card really lies.
    const plainlyShown = () => {
      try {
        const rootElement = document.documentElement;
        if (!host.isConnected || host.parentNode !== rootElement) return false;
        for (const shown of [host, rootElement]) {
          const computed = getComputedStyle(shown);
          const value = (name: string) => computed.getPropertyValue(name);
          if (parseFloat(value("opacity")) < 1 || value("visibility") !== "visible" || value("display") === "none")
            return false;
          for (const name of [
            "transform",
            "translate",
            "scale",
            "rotate",
            "filter",
            "clip-path",
            "mask-image",
            "-webkit-mask-image",
          ])
            if (value(name) && value(name) !== "none") return false;
          if (value("mix-blend-mode") && value("mix-blend-mode") !== "normal") return false;
          const zoom = parseFloat(value("zoom"));
          if (!Number.isNaN(zoom) && zoom !== 1) return false;
        }
        if ((getComputedStyle(host).getPropertyValue("clip") || "auto") !== "auto") return false;
        const box = card.getBoundingClientRect();
        const width = Math.min(cardWidth, window.innerWidth - 2 * margin);
        return (
          Math.abs(box.height - cardHeight) < 1 &&
          Math.abs(box.width - width) < 1 &&
          Math.abs(box.top - margin) < 1 &&
          Math.abs(rootElement.clientWidth - margin - box.right) < 1
        );
      } catch {
        return false;
      }
    };
    // Sampled every frame while the card lives: any frame in which it was not plainly shown starts the wait again.
    let shownSince: number | null = null;
    let watching = true;
    const watch = () => {
      if (!watching) return;
      // A host the page took out of the document never counts again.
      if (!host.isConnected) {
        watching = false;
        shownSince = null;
        return;
      }
      if (!plainlyShown()) shownSince = null;
      else if (shownSince === null) shownSince = performance.now();
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    const armed = () => plainlyShown() && shownSince !== null && performance.now() - shownSince >= armingMs;
    const underPointer = (target: HTMLElement, event: MouseEvent) => {
      if (document.elementFromPoint(event.clientX, event.clientY) !== host) return false;
      const hit = root.elementFromPoint(event.clientX, event.clientY);
      return hit === target || target.contains(hit);
    };
    let userFocused = false;
    const button = (label: string, action: CardAction, extraClass?: string) => {
      const made = document.createElement("button");
      made.type = "button";
      made.textContent = label;
      made.setAttribute("aria-label", label);
      made.dataset.action = action;
      if (extraClass) made.className = extraClass;
      made.addEventListener("click", (event) => {
        event.preventDefault();
        // Only a click the user really made counts (scripts can only make untrusted ones), on a card that has
        // been plainly on screen for a while and is what lies under the pointer; a keyboard press counts only
        // once the user has moved the focus inside the card.
        if (!event.isTrusted || !armed()) return;
        const fromKeyboard = event.detail === 0;
        if (fromKeyboard ? !(userFocused && root.activeElement === made) : !underPointer(made, event)) return;
        report(action);
      });
      made.addEventListener("focus", (event) => {
        if (!card.contains(event.relatedTarget as Node | null)) userFocused = false;
      });
      return made;
    };
    actions.append(button("打开文件", "open"), button("文件夹", "folder"), button("×", "close", "close"));
    // A Tab pressed while the focus is already inside the card, or a press on the card, is the user moving it.
    card.addEventListener(
      "keydown",
      (event) => {
        if (event.isTrusted && event.key === "Tab" && card.contains(root.activeElement)) userFocused = true;
      },
      true,
    );
    card.addEventListener(
      "pointerdown",
      (event) => {
        if (event.isTrusted) userFocused = true;
      },
      true,
    );

    card.append(element("div", "mark", "✓"), text, actions);
    root.append(style, card);
    (document.documentElement || document.body).appendChild(host);
    window.__pelloraDownloadFeedback = {
      root,
      armed,
      remove: () => {
        watching = false;
        try {
          host.remove();
        } catch {
          // Already gone with the page.
        }
      },
      fail: (message) => {
        title.textContent = "操作失败";
        file.textContent = String(message);
        file.classList.add("reason");
        file.title = String(message);
        // The reason gets the card's whole time to be read, not what was left of it.
        clearTimeout(closing);
        closing = setTimeout(() => report("close"), config.lifetimeMs);
      },
    };
    try {
      card.animate(
        [
          { opacity: 0, transform: "translateX(20px) scale(.97)" },
          { opacity: 1, transform: "none" },
        ],
        { duration: 280, easing: "cubic-bezier(.22,1,.36,1)", fill: "forwards" },
      );
    } catch {
      card.style.opacity = "1";
      card.style.transform = "none";
    }
    let closing = setTimeout(() => report("close"), config.lifetimeMs);
  } catch {
    // A page that does not let the overlay in simply shows no card.
  }
}
