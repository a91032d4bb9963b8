#include "ai_webviews/page_scripts.h"

#include <nlohmann/json.hpp>

#include "config/ai_site_hosts.h"
#include "platform/ascii_text.h"

namespace pellora {
namespace {

constexpr const char* start_script_text = R"JS((() => {
  const isTop = (() => { try { return window.top === window; } catch (_) { return false; } })();
  const topRules = isTop ? [
    "html { color-scheme: light; background-color: #ffffff !important; }",
    "@media (prefers-color-scheme: dark) { html { color-scheme: dark; background-color: #000000 !important; } }",
    "body { min-height: 100vh !important; border-radius: 8px !important; background-color: Canvas;" +
      " clip-path: inset(0 round 8px) !important; -webkit-clip-path: inset(0 round 8px) !important; }",
  ].join("\n") + "\n" : "";
  const css = topRules + [
    "* { scrollbar-width: thin !important; scrollbar-color: rgba(55, 70, 82, 0.36) transparent !important; }",
    "::-webkit-scrollbar { width: 8px !important; height: 8px !important; background: transparent !important; }",
    "::-webkit-scrollbar-track, ::-webkit-scrollbar-track-piece, ::-webkit-scrollbar-corner { background: transparent !important; }",
    "::-webkit-scrollbar-thumb { min-height: 36px !important; border: 2px solid transparent !important;" +
      " border-radius: 999px !important; background-color: rgba(55, 70, 82, 0.36) !important;" +
      " background-clip: padding-box !important; }",
    "::-webkit-scrollbar-thumb:hover { background-color: rgba(45, 124, 148, 0.48) !important; }",
  ].join("\n");
  const install = () => {
    try {
      const root = document.documentElement;
      if (!root) return;
      let style = document.getElementById("pellora-scrollbar-style");
      if (!style) {
        style = document.createElement("style");
        style.id = "pellora-scrollbar-style";
        style.setAttribute("data-pellora", "scrollbar");
        (document.head || root).appendChild(style);
      }
      if (style.textContent !== css) style.textContent = css;
    } catch (_) {}
  };
  const observe = () => {
    try {
      const root = document.documentElement;
      if (root) new MutationObserver(install).observe(root, { childList: true });
    } catch (_) {}
  };
  install();
  observe();
  document.addEventListener("DOMContentLoaded", () => { install(); observe(); }, { once: true });
  document.addEventListener("click", (event) => {
    try {
      if (event.button !== 0) return;
      const path = typeof event.composedPath === "function" ? event.composedPath() : [];
      let link = null;
      for (const node of path) {
        if (node && node.nodeType === 1 && typeof node.matches === "function" && node.matches("a[href], area[href]")) {
          link = node;
          break;
        }
      }
      if (!link || link.hasAttribute("download")) return;
      const url = new URL(link.getAttribute("href"), document.baseURI);
      if (url.protocol !== "http:" && url.protocol !== "https:") return;
      if (url.origin === window.location.origin) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      window.open(url.href, "_blank");
    } catch (_) {}
  }, true);
})();)JS";

// Shared by both overlays: takes down whatever overlay is on the page.
constexpr const char* remove_existing_overlay = R"JS(
    const previous = window.__pelloraDownloadFeedback;
    if (previous && typeof previous.remove === "function") { try { previous.remove(); } catch (_) {} }
    const stale = document.getElementById("pellora-download-feedback");
    if (stale) stale.remove();
)JS";

constexpr const char* flight_template = R"JS((() => {
  try {
__REMOVE_EXISTING__
    const host = document.createElement("div");
    host.id = "pellora-download-feedback";
    const hostStyle = { position: "fixed", inset: "0", "z-index": "2147483647", "pointer-events": "none",
      background: "transparent", contain: "layout style paint", display: "block", margin: "0", padding: "0",
      border: "0" };
    for (const [name, value] of Object.entries(hostStyle)) host.style.setProperty(name, value, "important");
    const root = host.attachShadow({ mode: "closed" });
    const tile = document.createElement("div");
    const tileStyle = { position: "absolute", left: "0", top: "0", width: "38px", height: "38px", display: "grid",
      "place-items": "center", "box-sizing": "border-box", border: "1px solid rgba(255,255,255,.78)",
      "border-radius": "11px", color: "#ffffff", background: __ACCENT__, "box-shadow": "0 12px 30px rgba(18,31,38,.28)",
      opacity: "0" };
    for (const [name, value] of Object.entries(tileStyle)) tile.style.setProperty(name, value);
    const svgNs = "http://www.w3.org/2000/svg";
    const icon = document.createElementNS(svgNs, "svg");
    const iconAttributes = { width: "19", height: "19", viewBox: "0 0 24 24", fill: "none", stroke: "currentColor",
      "stroke-width": "2.35", "stroke-linecap": "round", "stroke-linejoin": "round" };
    for (const [name, value] of Object.entries(iconAttributes)) icon.setAttribute(name, value);
    for (const d of ["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4", "m7 10 5 5 5-5", "M12 15V3"]) {
      const line = document.createElementNS(svgNs, "path");
      line.setAttribute("d", d);
      icon.appendChild(line);
    }
    tile.appendChild(icon);
    root.appendChild(tile);
    (document.documentElement || document.body).appendChild(host);
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      try { host.remove(); } catch (_) {}
    };
    window.__pelloraDownloadFeedback = { remove };
    const middle = "translate(calc(50vw - 19px), calc(50vh - 19px))";
    const corner = "translate(12px, calc(100vh - 66px))";
    try {
      const animation = tile.animate([
        { offset: 0, opacity: 0, transform: middle + " scale(.72) rotate(5deg)" },
        { offset: 0.12, opacity: 1, transform: middle + " scale(1)" },
        { offset: 0.46, opacity: 1, transform: "translate(calc(34vw - 19px), calc(40vh - 19px)) scale(1.04) rotate(-7deg)" },
        { offset: 0.78, opacity: 1, transform: corner + " scale(.72)" },
        { offset: 0.9, opacity: 1, transform: corner + " scale(1.08)" },
        { offset: 1, opacity: 0, transform: corner + " scale(.88)" },
      ], { duration: 820, easing: "cubic-bezier(.32,.72,0,1)", fill: "forwards" });
      animation.finished.then(remove, remove);
    } catch (_) {
      remove();
    }
    setTimeout(remove, 1100);
  } catch (_) {}
})();)JS";

constexpr const char* notice_template = R"JS((() => {
  try {
    const token = __TOKEN__;
    const report = (action) => {
      try {
        window.webkit.messageHandlers.pelloraDownloadOverlay.postMessage(JSON.stringify({ action, token }));
      } catch (_) {}
    };
__REMOVE_EXISTING__
    const host = document.createElement("div");
    host.id = "pellora-download-feedback";
    const hostStyle = { position: "fixed", top: "8px", right: "8px", left: "auto", bottom: "auto",
      width: "min(350px, calc(100vw - 16px))", height: "76px", "z-index": "2147483647", "pointer-events": "none",
      background: "transparent", display: "block", margin: "0", padding: "0", border: "0",
      "font-family": "\"Noto Sans CJK SC\", \"Noto Sans SC\", \"WenQuanYi Micro Hei\", sans-serif" };
    for (const [name, value] of Object.entries(hostStyle)) host.style.setProperty(name, value, "important");
    const root = host.attachShadow({ mode: "closed" });
    const style = document.createElement("style");
    style.textContent = [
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
      ".actions { display: flex; gap: 4px; }",
      "button { height: 28px; border: 0; border-radius: 7px; color: var(--ink); background: var(--button);" +
        " font: inherit; font-size: 10.5px; padding: 0 9px; cursor: pointer; margin: 0; }",
      "button.close { width: 28px; padding: 0; font-size: 17px; }",
      "button:hover { color: var(--accent); }",
    ].join("\n");
    const card = document.createElement("div");
    card.className = "card";
    const palette = { "--accent": __ACCENT__, "--surface": __SURFACE__, "--ink": __INK__, "--muted": __MUTED__,
      "--button": __BUTTON__, "--border": __BORDER__ };
    for (const [name, value] of Object.entries(palette)) card.style.setProperty(name, value);
    const mark = document.createElement("div");
    mark.className = "mark";
    mark.textContent = "✓";
    const text = document.createElement("div");
    text.className = "text";
    const title = document.createElement("div");
    title.className = "title";
    title.textContent = "下载完成";
    const file = document.createElement("div");
    file.className = "file";
    file.textContent = __FILE_NAME__;
    text.append(title, file);
    const actions = document.createElement("div");
    actions.className = "actions";
    // The page owns the host element and may restyle or move it, so whether the card can be seen is judged from
    // what the engine computes for the host and the root element, and from where the card really lies.
    const plainlyShown = () => {
      try {
        const rootElement = document.documentElement;
        if (!host.isConnected || host.parentNode !== rootElement) return false;
        for (const element of [host, rootElement]) {
          const style = getComputedStyle(element);
          const value = (name) => style.getPropertyValue(name);
          if (parseFloat(value("opacity")) < 1 || value("visibility") !== "visible" || value("display") === "none")
            return false;
          for (const name of ["transform", "translate", "scale", "rotate", "filter", "clip-path", "mask-image",
            "-webkit-mask-image"])
            if (value(name) && value(name) !== "none") return false;
          if (value("mix-blend-mode") && value("mix-blend-mode") !== "normal") return false;
          const zoom = parseFloat(value("zoom"));
          if (!Number.isNaN(zoom) && zoom !== 1) return false;
        }
        if ((getComputedStyle(host).getPropertyValue("clip") || "auto") !== "auto") return false;
        const box = card.getBoundingClientRect();
        const width = Math.min(350, window.innerWidth - 16);
        return Math.abs(box.height - 76) < 1 && Math.abs(box.width - width) < 1 && Math.abs(box.top - 8) < 1 &&
          Math.abs(rootElement.clientWidth - 8 - box.right) < 1;
      } catch (_) {
        return false;
      }
    };
    // Sampled every frame while the card lives: any frame in which it was not plainly shown starts the wait again.
    let shownSince = null;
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
    const armed = () => plainlyShown() && shownSince !== null && performance.now() - shownSince >= 500;
    const underPointer = (element, event) => {
      const point = [event.clientX, event.clientY];
      if (document.elementFromPoint(...point) !== host) return false;
      const hit = root.elementFromPoint(...point);
      return hit === element || element.contains(hit);
    };
    let userFocused = false;
    const button = (label, action, extraClass) => {
      const element = document.createElement("button");
      element.type = "button";
      element.textContent = label;
      element.setAttribute("aria-label", label);
      element.dataset.action = action;
      if (extraClass) element.className = extraClass;
      element.addEventListener("click", (event) => {
        event.preventDefault();
        // Only a click the user really made counts (scripts can only make untrusted ones), on a card that has
        // been plainly on screen for a while and is what lies under the pointer; a keyboard press counts only
        // once the user has moved the focus inside the card.
        if (!event.isTrusted || !armed()) return;
        const fromKeyboard = event.detail === 0;
        if (fromKeyboard ? !(userFocused && root.activeElement === element) : !underPointer(element, event)) return;
        report(action);
      });
      element.addEventListener("focus", (event) => {
        if (!card.contains(event.relatedTarget)) userFocused = false;
      });
      return element;
    };
    actions.append(button("打开文件", "open"), button("文件夹", "folder"), button("×", "close", "close"));
    // A Tab pressed while the focus is already inside the card, or a press on the card, is the user moving it.
    card.addEventListener("keydown", (event) => {
      if (event.isTrusted && event.key === "Tab" && card.contains(root.activeElement)) userFocused = true;
    }, true);
    card.addEventListener("pointerdown", (event) => {
      if (event.isTrusted) userFocused = true;
    }, true);

    card.append(mark, text, actions);
    root.append(style, card);
    (document.documentElement || document.body).appendChild(host);
    window.__pelloraDownloadFeedback = {
      root,
      armed,
      remove: () => {
        watching = false;
        try { host.remove(); } catch (_) {}
      },
      fail: (message) => {
        title.textContent = "操作失败";
        file.textContent = String(message);
      },
    };
    try {
      card.animate([{ opacity: 0, transform: "translateX(20px) scale(.97)" }, { opacity: 1, transform: "none" }],
        { duration: 280, easing: "cubic-bezier(.22,1,.36,1)", fill: "forwards" });
    } catch (_) {
      card.style.opacity = "1";
      card.style.transform = "none";
    }
    // Carries this card's token: once a newer card has replaced it, the close is not acted on.
    setTimeout(() => report("close"), __LIFETIME__);
  } catch (_) {}
})();)JS";

constexpr const char* removal_script = R"JS((() => {
  try {
    const feedback = window.__pelloraDownloadFeedback;
    if (feedback && typeof feedback.remove === "function") feedback.remove();
    const host = document.getElementById("pellora-download-feedback");
    if (host) host.remove();
  } catch (_) {}
})();)JS";

std::string with_removal(std::string_view text) {
    return fill_placeholders(text, {{"__REMOVE_EXISTING__", remove_existing_overlay}});
}

}  // namespace

const std::string& ai_view_start_script() {
    static const std::string script = start_script_text;
    return script;
}

std::string normalize_accent(std::string_view accent) {
    if (accent.size() == 7 && accent[0] == '#') {
        bool hex = true;
        for (char c : accent.substr(1)) hex = hex && is_hex_digit(c);
        if (hex) return std::string(accent);
    }
    return default_accent;
}

std::string fill_placeholders(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::pair<std::string, std::string>* match = nullptr;
        for (const auto& entry : values) {
            if (!entry.first.empty() && text.substr(position).starts_with(entry.first)) {
                match = &entry;
                break;
            }
        }
        if (match) {
            result += match->second;
            position += match->first.size();
        } else {
            result.push_back(text[position++]);
        }
    }
    return result;
}

std::string json_string_or(std::string_view text, std::string_view fallback) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return nlohmann::json(std::string(fallback)).dump();
    }
}

std::string download_flight_script(std::string_view accent) {
    return fill_placeholders(with_removal(flight_template), {{"__ACCENT__", json_string_or(accent, default_accent)}});
}

std::string download_notice_script(std::string_view file_name, std::string_view accent, bool dark_mode,
                                   std::string_view token, std::chrono::milliseconds lifetime) {
    auto json = [](std::string_view text) { return nlohmann::json(std::string(text)).dump(); };
    return fill_placeholders(with_removal(notice_template),
                             {
                                 {"__FILE_NAME__", json_string_or(file_name, "下载文件")},
                                 {"__ACCENT__", json_string_or(accent, default_accent)},
                                 {"__SURFACE__", json(dark_mode ? "rgba(8,8,8,.98)" : "rgba(255,255,255,.98)")},
                                 {"__INK__", json(dark_mode ? "#f5f5f5" : "#273136")},
                                 {"__MUTED__", json(dark_mode ? "#a3a3a3" : "#64727a")},
                                 {"__BUTTON__", json(dark_mode ? "rgba(255,255,255,.10)" : "rgba(238,242,244,.92)")},
                                 {"__BORDER__", json(dark_mode ? "rgba(255,255,255,.18)" : "rgba(214,224,229,.92)")},
                                 {"__TOKEN__", json_string_or(token, "")},
                                 {"__LIFETIME__", std::to_string(std::max<long long>(0, lifetime.count()))},
                             });
}

std::string download_feedback_removal_script() { return removal_script; }

std::string download_feedback_fail_script(std::string_view message) {
    return "(() => { try { const feedback = window.__pelloraDownloadFeedback;"
           " if (feedback && typeof feedback.fail === \"function\") feedback.fail(" +
           json_string_or(message, "操作失败") + "); } catch (_) {} })();";
}

std::string google_oauth_recovery_script(const ParsedUrl& start) {
    const std::string fallback = "https://" + std::string(site_hosts::CHATGPT) + "/";
    return "(() => { try { const text = document.body ? (document.body.innerText || \"\") : \"\";"
           " if ((text.includes(\"400. That’s an error\") || text.includes(\"400. That's an error\")) &&"
           " text.toLowerCase().includes(\"malformed\")) window.location.replace(" +
           json_string_or(start.text, fallback) + "); } catch (_) {} })();";
}

}  // namespace pellora
