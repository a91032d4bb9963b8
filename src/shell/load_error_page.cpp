/*
 * Builds the self-contained HTML page shown when a site fails to load. texts_of maps each
 * LoadErrorKind to its data-kind name, title, sentence template and whether the proxy hint
 * applies. load_error_page fills the template's placeholders, escapes every text taken from the
 * error, and assembles the page around one embedded stylesheet and icon. The page's only behaviour
 * is a retry button that reloads the address in place.
 */
#include "shell/load_error_page.h"

#include <glib.h>

namespace pellora {
namespace {

// The fixed texts of one kind; every view points at constant text, so a KindTexts can be kept for
// as long as wanted.
struct KindTexts {
    std::string_view name;
    std::string_view title;
    // "{host}" stands for the site's host name, "{status}" for the HTTP status.
    std::string_view sentence;
    // Whether a load through the proxy adds the hint to try another node.
    bool proxy_hint;
};

KindTexts texts_of(LoadErrorKind kind) {
    switch (kind) {
        case LoadErrorKind::NoNetwork:
            // Kinds whose sentence already speaks of the network, the proxy or repeated crashes
            // carry false, so no proxy hint is added to them.
            return {"no-network", "网络未连接", "这台电脑目前没有可用的网络，连上网络后再试一次。", false};
        case LoadErrorKind::HostNotFound:
            return {"host-not-found", "找不到网站", "无法解析 {host} 的地址，请检查网络和 DNS 设置。", true};
        case LoadErrorKind::ConnectionRefused:
            return {"connection-refused", "网站拒绝连接", "{host} 拒绝了连接，网站可能暂时不可用，请稍后重试。", true};
        case LoadErrorKind::ProxyUnreachable:
            return {"proxy-unreachable", "无法连接代理",
                    "本地代理没有响应，可能已经停止。请在节点面板中更新代理节点后重试。", false};
        case LoadErrorKind::ProxyFailed:
            return {"proxy-failed", "代理无法访问网站", "当前代理节点未能连接到 {host}，请更换节点或稍后重试。",
                    false};
        case LoadErrorKind::TimedOut:
            return {"timed-out", "连接超时", "{host} 长时间没有响应，请检查网络后重试。", true};
        case LoadErrorKind::ConnectionLost:
            return {"connection-lost", "连接中断", "与 {host} 的连接意外中断，请重新加载页面。", true};
        case LoadErrorKind::InsecureConnection:
            return {"insecure-connection", "无法建立安全连接",
                    "未能与 {host} 建立安全连接，请检查系统时间和网络后重试。", true};
        case LoadErrorKind::ServerError:
            return {"server-error", "网站暂时无法访问", "{host} 返回了错误（HTTP {status}），请稍后重试。", true};
        case LoadErrorKind::PageKeptEnding:
            return {"page-kept-ending", "页面多次意外停止",
                    "{host} 的页面接连意外停止（可能是内存不足），已不再自动重新加载。请点击下方按钮再试一次。", false};
        case LoadErrorKind::Other:
            break;
    }
    // Any kind without its own case, Other included, falls out of the switch to these generic
    // texts.
    return {"other", "页面加载失败", "无法打开 {host}，请检查网络后重试。", true};
}

constexpr std::string_view proxy_hint_text = "当前经由代理访问，可在节点面板中更换节点后重试。";

// Escapes the five characters special in HTML text and in double- or single-quoted attributes;
// every other byte, UTF-8 included, is copied as is. Example: a<b becomes a&lt;b.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The host of an absolute address; the whole address when it names none.
std::string host_of(const std::string& url) {
    std::string host;
    // g_uri_parse gives null for text that is not an absolute URI, and a parsed URI may have no
    // host; both leave host empty, so the whole address is shown instead.
    if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        if (const char* name = g_uri_get_host(uri)) host = name;
        g_uri_unref(uri);
    }
    return host.empty() ? url : host;
}

std::string replaced(std::string_view pattern, std::string_view key, const std::string& value) {
    std::string out(pattern);
    // The search resumes just past the inserted value, so a value that itself contains the key is
    // not replaced again. Example: replacing {status} with 502 in "HTTP {status}" gives "HTTP
    // 502".
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
        out.replace(at, key.size(), value);
    return out;
}

// The page's look follows the shell's placeholder and actions: white or black ground, the shell's ink and
// muted colours, one accent action. System faces only: the shell's own face is not reachable from a site page.
constexpr std::string_view page_style = R"CSS(
:root { color-scheme: light dark; --ground: #ffffff; --ink: #18242b; --muted: #64727a; --accent: #355bd6;
  --accent-strong: #2949ba; --accent-soft: #eef2ff; --rule: #e4e9f2; }
@media (prefers-color-scheme: dark) {
  :root { --ground: #000000; --ink: #f5f5f5; --muted: #a3a3a3; --accent-soft: #17191c; --rule: #ffffff24; }
}
html, body { margin: 0; height: 100%; background: var(--ground); color: var(--ink);
  font: 13px/1.6 "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback",
  system-ui, sans-serif; -webkit-user-select: none; user-select: none; }
main { box-sizing: border-box; min-height: 100%; display: flex; flex-direction: column; align-items: center;
  justify-content: center; gap: 10px; padding: 28px 24px; text-align: center; }
.mark { width: 56px; height: 56px; border-radius: 50%; display: grid; place-items: center;
  background: var(--accent-soft); color: var(--accent); margin-bottom: 4px; }
h1 { margin: 0; font-size: 17px; font-weight: 600; }
p { margin: 0; max-width: 320px; color: var(--muted); overflow-wrap: break-word; }
button { font: inherit; min-height: 30px; margin-top: 8px; padding: 0 16px; border: 1px solid transparent;
  border-radius: 6px; color: #fff; background: var(--accent); cursor: pointer; }
button:hover { background: var(--accent-strong); }
button:disabled { cursor: progress; opacity: .72; background: var(--accent); }
button:focus-visible { outline: 2px solid var(--accent); outline-offset: 2px; }
details { max-width: 320px; margin-top: 6px; color: var(--muted); font-size: 12px; }
summary { cursor: pointer; }
details p { margin-top: 6px; padding-top: 6px; border-top: 1px solid var(--rule); text-align: left;
  overflow-wrap: anywhere; -webkit-user-select: text; user-select: text; }
)CSS";

// The icon is inline SVG drawn in currentColor, so it takes the accent colour from .mark and the
// page needs no outside resource.
constexpr std::string_view alert_mark =
    R"(<svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2")"
    R"( stroke-linecap="round" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7.5v5.5"/>)"
    R"(<path d="M12 16.5h.01"/></svg>)";

}  // namespace

// Shares texts_of with the page, so the name returned here always equals the page's data-kind.
std::string_view load_error_kind_name(LoadErrorKind kind) { return texts_of(kind).name; }

std::string load_error_page(const LoadError& error) {
    const KindTexts texts = texts_of(error.kind);
    // The host comes last, so nothing in it is ever taken for a placeholder.
    const std::string sentence =
        replaced(replaced(texts.sentence, "{status}", error.status ? std::to_string(*error.status) : ""), "{host}",
                 escaped(host_of(error.url)));

    std::string page = "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\"><title>";
    // Titles and names go in unescaped because they come only from texts_of, never from the error.
    page += texts.title;
    page += "</title><style>";
    page += page_style;
    page += "</style></head><body><main class=\"pellora-load-error\" data-kind=\"";
    page += texts.name;
    page += "\"><div class=\"mark\">";
    page += alert_mark;
    page += "</div><h1>";
    page += texts.title;
    page += "</h1><p class=\"reason\">" + sentence + "</p>";
    // The hint needs both: the load went through the proxy and the kind allows it.
    if (error.via_proxy && texts.proxy_hint) page += "<p class=\"hint\">" + std::string(proxy_hint_text) + "</p>";
    // The page stands in the failed address's place, so reloading it asks for that address again. The page stays
    // until an answer comes, which can take long through a proxy: the button shows that the retry runs.
    page += "<button type=\"button\" id=\"retry\" onclick=\"this.disabled = true; "
            "this.setAttribute('aria-busy', 'true'); this.textContent = '正在重新加载…'; "
            "location.reload()\">重新加载</button>";
    // The details repeat the full address and, when present, the engine's detail text, both
    // escaped.
    page += "<details><summary>错误详情</summary><p>" + escaped(error.url) + "</p>";
    if (!error.detail.empty()) page += "<p>" + escaped(error.detail) + "</p>";
    page += "</details></main></body></html>";
    return page;
}

}  // namespace pellora
