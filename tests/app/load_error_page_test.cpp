/*
 * Checks the HTML page that load_error_page builds from a LoadError. For each kind, the page must
 * carry its data-kind name, a heading, a reason sentence that names the URL's host, and the proxy
 * hint, but only in the cases that expect it. A second test passes markup through the URL and the
 * detail text and expects every special character escaped.
 */
#include <gtest/gtest.h>

#include "shell/load_error_page.h"

namespace pellora {
namespace {

// Plain substring search, so every check below needs the page's exact bytes, including quotes and
// spacing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct PageCase {
    LoadError error;
    std::string title;
    std::string sentence;  // as it reads on the page
    // The hint is expected only for HostNotFound and TimedOut with the third field set. The proxy
    // kinds and PageKeptEnding expect no hint even with that field set.
    bool proxy_hint;
};

TEST(LoadErrorPage, SaysWhatFailedWithTheSiteNameAndOffersTheProxyHintOnlyWhereItHelps) {
    const std::string hint = "当前经由代理访问，可在节点面板中更换节点后重试。";
    const PageCase cases[] = {
        {{LoadErrorKind::NoNetwork, "https://chat.deepseek.com/", false, {}, ""},
         "网络未连接",
         "这台电脑目前没有可用的网络，连上网络后再试一次。",
         false},
        {{LoadErrorKind::HostNotFound, "https://chat.deepseek.com/a/b?c=1", false, {}, ""},
         "找不到网站",
         "无法解析 chat.deepseek.com 的地址，请检查网络和 DNS 设置。",
         false},
        {{LoadErrorKind::HostNotFound, "https://chatgpt.com/", true, {}, ""},
         "找不到网站",
         "无法解析 chatgpt.com 的地址，请检查网络和 DNS 设置。",
         true},
        {{LoadErrorKind::ProxyUnreachable, "https://chatgpt.com/", true, {}, ""},
         "无法连接代理",
         "本地代理没有响应，可能已经停止。请在节点面板中更新代理节点后重试。",
         false},
        {{LoadErrorKind::ProxyFailed, "https://gemini.google.com/app", true, 502, ""},
         "代理无法访问网站",
         "当前代理节点未能连接到 gemini.google.com，请更换节点或稍后重试。",
         false},
        {{LoadErrorKind::TimedOut, "https://grok.com/", true, {}, ""},
         "连接超时",
         "grok.com 长时间没有响应，请检查网络后重试。",
         true},
        {{LoadErrorKind::TimedOut, "http://[::1]:8080/", false, {}, ""},
         "连接超时",
         "::1 长时间没有响应，请检查网络后重试。",
         false},
        {{LoadErrorKind::ServerError, "https://kimi.test/", false, 503, ""},
         "网站暂时无法访问",
         "kimi.test 返回了错误（HTTP 503），请稍后重试。",
         false},
        {{LoadErrorKind::PageKeptEnding, "https://chatgpt.com/c/1", true, {}, ""},
         "页面多次意外停止",
         "chatgpt.com 的页面接连意外停止（可能是内存不足），已不再自动重新加载。请点击下方按钮再试一次。",
         false},
        {{LoadErrorKind::Other, "not a url", false, {}, ""},
         "页面加载失败",
         "无法打开 not a url，请检查网络后重试。",
         false},
    };
    for (const PageCase& entry : cases) {
        const std::string page = load_error_page(entry.error);
        // Tags each failure with the case's URL, because every case in the loop reports from the
        // same lines.
        SCOPED_TRACE(entry.error.url);
        EXPECT_TRUE(contains(page, "data-kind=\"" + std::string(load_error_kind_name(entry.error.kind)) + "\""));
        EXPECT_TRUE(contains(page, "<h1>" + entry.title + "</h1>"));
        // Streams the whole page on a mismatch so the actual sentence can be read.
        EXPECT_TRUE(contains(page, "<p class=\"reason\">" + entry.sentence + "</p>")) << page;
        // An equality check, not EXPECT_TRUE, so a hint where none is expected also fails.
        EXPECT_EQ(contains(page, hint), entry.proxy_hint);
    }
}

// Both the URL and the free detail text must have <, >, " and & turned into entities, with nothing
// left as a live tag.
TEST(LoadErrorPage, OutsideTextNeverBecomesMarkup) {
    LoadError error{LoadErrorKind::Other, "https://x.test/\"><script>alert(1)</script>", false, std::nullopt,
                    "Error resolving \"<img src=x onerror=alert(2)>\" & more"};
    const std::string page = load_error_page(error);
    EXPECT_FALSE(contains(page, "<script>alert"));
    EXPECT_FALSE(contains(page, "<img"));
    EXPECT_TRUE(contains(page, "&lt;img src=x onerror=alert(2)&gt;&quot; &amp; more"));
    EXPECT_TRUE(contains(page, "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
}

}  // namespace
}  // namespace pellora
