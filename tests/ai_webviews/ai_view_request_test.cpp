/*
 * Checks the pure rules behind the AI views without a display. It reads view-creation requests
 * from JSON, with their defaults and exact error texts. It also covers colour-scheme words,
 * normalising bounds and zoom, label prefixes, the load-state payload, and URL parsing. Each table
 * case carries its input in the failure message, so a broken case can be found at once.
 */
#include "ai_webviews/ai_view_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai_webviews/ai_view_geometry.h"
#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/parsed_url.h"

namespace pellora {
namespace {

// Has every required field and whole numbers for the geometry, so reading integers as doubles is
// tested. Every other request is made from it through `with`.
constexpr const char* base_request =
    R"({"label":"ai-kimi","url":"https://www.kimi.com/zh","x":0,"y":60,"width":400,"height":700})";

// Parses a fresh copy on each call, then sets or adds each key in `changes`, then erases
// `removed`. Because erasing comes last, a key given in both lists ends up absent.
nlohmann::json with(const nlohmann::json& changes, std::initializer_list<const char*> removed = {}) {
    nlohmann::json request = nlohmann::json::parse(base_request);
    for (const auto& [key, value] : changes.items()) request[key] = value;
    for (const char* key : removed) request.erase(key);
    return request;
}

// Fields that are left out take these defaults: no proxy, not transparent, drag and drop on, and
// the Auto colour scheme.
TEST(CreateAiWebviewRequest, ReadsIntegersAsFloatsWithDefaults) {
    auto request = read_create_ai_webview_request(nlohmann::json::parse(base_request));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->label, "ai-kimi");
    EXPECT_EQ(request->url, "https://www.kimi.com/zh");
    EXPECT_EQ(request->x, 0.0);
    EXPECT_EQ(request->y, 60.0);
    EXPECT_EQ(request->width, 400.0);
    EXPECT_EQ(request->height, 700.0);
    EXPECT_FALSE(request->proxy_url);
    EXPECT_FALSE(request->transparent);
    EXPECT_TRUE(request->drag_drop_enabled);
    EXPECT_EQ(request->color_scheme, WebviewColorScheme::Auto);
}

TEST(CreateAiWebviewRequest, ReadsOptionalFields) {
    auto request = read_create_ai_webview_request(with({{"proxyUrl", "http://127.0.0.1:7890"},
                                                        {"transparent", true},
                                                        {"dragDropEnabled", false},
                                                        {"colorScheme", "dark"},
                                                        {"x", 10.5},
                                                        {"focus", false}}));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->proxy_url, "http://127.0.0.1:7890");
    EXPECT_TRUE(request->transparent);
    EXPECT_FALSE(request->drag_drop_enabled);
    EXPECT_EQ(request->color_scheme, WebviewColorScheme::Dark);
    EXPECT_EQ(request->x, 10.5);

    // A null `proxyUrl` reads as no proxy, but an empty string is kept as a proxy that is present
    // and empty. The display tests show that such an empty proxy later fails as a relative URL.
    auto null_proxy = read_create_ai_webview_request(with({{"proxyUrl", nullptr}}));
    ASSERT_TRUE(null_proxy);
    EXPECT_FALSE(null_proxy->proxy_url);
    auto empty_proxy = read_create_ai_webview_request(with({{"proxyUrl", ""}}));
    ASSERT_TRUE(empty_proxy);
    EXPECT_EQ(empty_proxy->proxy_url, "");
}

struct RequestError {
    nlohmann::json request;
    std::string error;
};

// The expected texts must match exactly. When both `label` and `x` are missing, `label` is the one
// reported. A top-level value that is not an object is rejected as not being the request struct.
TEST(CreateAiWebviewRequest, FailsInTheReadersWords) {
    const RequestError cases[] = {
        {with({}, {"url"}), "missing field `url`"},
        {with({}, {"label", "x"}), "missing field `label`"},
        {with({}, {"height"}), "missing field `height`"},
        {with({{"x", "10"}}), "invalid type: string \"10\", expected f64"},
        {with({{"y", nullptr}}), "invalid type: null, expected f64"},
        {with({{"transparent", nullptr}}), "invalid type: null, expected a boolean"},
        {with({{"dragDropEnabled", 1}}), "invalid type: integer `1`, expected a boolean"},
        {with({{"label", 5}}), "invalid type: integer `5`, expected a string"},
        {with({{"proxyUrl", false}}), "invalid type: boolean `false`, expected a string"},
        {with({{"colorScheme", "Dark"}}), "unknown variant `Dark`, expected one of `auto`, `light`, `dark`"},
        {with({{"colorScheme", 1}}), "invalid type: integer `1`, expected string or map"},
        // A wrong value is reported before a missing field.
        {with({{"x", true}}, {"url"}), "invalid type: boolean `true`, expected f64"},
        {nlohmann::json("ai-kimi"), "invalid type: string \"ai-kimi\", expected struct CreateAiWebviewRequest"},
        {nlohmann::json::array(), "invalid type: sequence, expected struct CreateAiWebviewRequest"},
    };
    for (const auto& example : cases) {
        auto request = read_create_ai_webview_request(example.request);
        // ASSERT stops at the first case that wrongly succeeds, so `error()` is only read from a
        // failed result.
        ASSERT_FALSE(request) << example.request.dump();
        EXPECT_EQ(request.error(), example.error) << example.request.dump();
    }
}

// Only the three lowercase words are accepted. Other case, a leading blank, the empty string and
// other words all get the unknown-variant text, and null gets the type error. The cast fixes
// Dark's underlying value at 2.
TEST(WebviewColorScheme, ReadsTheThreeWordsExactly) {
    EXPECT_EQ(read_webview_color_scheme("auto").value(), WebviewColorScheme::Auto);
    EXPECT_EQ(read_webview_color_scheme("light").value(), WebviewColorScheme::Light);
    EXPECT_EQ(read_webview_color_scheme("dark").value(), WebviewColorScheme::Dark);
    for (const char* text : {"Dark", " dark", "", "system"})
        EXPECT_EQ(read_webview_color_scheme(text).error(),
                  "unknown variant `" + std::string(text) + "`, expected one of `auto`, `light`, `dark`");
    EXPECT_EQ(read_webview_color_scheme(nullptr).error(), "invalid type: null, expected string or map");
    EXPECT_EQ(static_cast<int>(WebviewColorScheme::Dark), 2);
}

// Widths and heights below 1 are raised to 1, and so is NaN, for example 0.2 becomes 1 and -5
// becomes 1. Positions pass through unchanged, even negative or fractional ones, and 1.5 stays
// 1.5.
TEST(ViewRules, RaisesSizesAndClampsZoom) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct BoundsCase {
        ViewBounds given, expected;
    } bounds_cases[] = {
        {{10, 60, 0, -5}, {10, 60, 1, 1}},
        {{-3.5, 2.25, 0.2, 700}, {-3.5, 2.25, 1, 700}},
        {{0, 0, nan, 1.5}, {0, 0, 1, 1.5}},
        {{-10000, -10000, 1, 1}, {-10000, -10000, 1, 1}},
    };
    for (const auto& example : bounds_cases) {
        ViewBounds made = normalized_view_bounds(example.given);
        EXPECT_EQ(made.x, example.expected.x);
        EXPECT_EQ(made.y, example.expected.y);
        EXPECT_EQ(made.width, example.expected.width);
        EXPECT_EQ(made.height, example.expected.height);
    }
    // The parking place is a 1×1 rectangle at -10000,-10000. The display tests expect hidden and
    // parked views to sit there.
    ViewBounds parked = parking_bounds();
    EXPECT_EQ(std::make_tuple(parked.x, parked.y, parked.width, parked.height),
              std::make_tuple(-10000.0, -10000.0, 1.0, 1.0));

    // Zoom is clamped to 0.5 … 1.0: 0.2 and -1 become 0.5, 1.5 becomes 1.0, and 0.75 and both ends
    // stay as given.
    const std::pair<double, double> zoom_cases[] = {{0.2, 0.5}, {1.5, 1.0}, {0.75, 0.75},
                                                    {0.5, 0.5}, {1.0, 1.0}, {-1, 0.5}};
    for (auto [given, expected] : zoom_cases) EXPECT_EQ(clamp_zoom_factor(given), expected) << given;
}

// The prefixes are matched case-sensitively and only at the start. "ai" without its dash is no AI
// view, and "auth-ai-…" is an auth popup but not an AI view.
TEST(ViewRules, SelectsLabelsByPrefix) {
    struct LabelCase {
        std::string label;
        bool ai, auth, relay;
    } cases[] = {
        {"ai-chatgpt", true, false, false},
        {"ai-", true, false, false},
        {"ai", false, false, false},
        {"main", false, false, false},
        {"auth-ai-chatgpt", false, true, false},
        {"auth-ai-", false, true, false},
        {"external-ai-kimi", false, false, true},
        {"AI-kimi", false, false, false},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(is_ai_view_label(example.label), example.ai) << example.label;
        EXPECT_EQ(is_auth_popup_label(example.label), example.auth) << example.label;
        EXPECT_EQ(is_link_relay_label(example.label), example.relay) << example.label;
    }
}

// nlohmann::json keeps object keys sorted, so this dump checks the key names and values, not the
// order they were inserted.
TEST(ViewRules, LoadStatePayloadKeepsItsKeys) {
    EXPECT_EQ(ai_load_state_payload("ai-kimi", "started", "https://www.kimi.com/zh").dump(),
              R"({"label":"ai-kimi","phase":"started","url":"https://www.kimi.com/zh"})");
}

// For a failing case, `expected` holds the error text and `host` is left empty.
struct UrlCase {
    std::string input;
    std::string expected;  // serialised text, or the error text
    bool ok;
    std::string host = "";
};

// Surrounding blanks are trimmed, and the scheme and host are lowercased. Special schemes with no
// path get "/", and http's default port 80 is dropped. User info and IPv6 brackets are kept.
// Non-special schemes such as "about:" and "socks5:" get no added slash. Text with no scheme,
// including one that begins with a digit, fails as relative. Bad hosts and ports each have their
// own error.
TEST(ParseUrl, FollowsTheWebsRulesForViewAddresses) {
    const UrlCase cases[] = {
        {"https://www.kimi.com/zh", "https://www.kimi.com/zh", true, "www.kimi.com"},
        {"  HTTPS://Chat.DeepSeek.com  ", "https://chat.deepseek.com/", true, "chat.deepseek.com"},
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890/", true, "127.0.0.1"},
        {"http://127.0.0.1:80/a?b#c", "http://127.0.0.1/a?b#c", true, "127.0.0.1"},
        {"http://user:pw@host.test:8080/p", "http://user:pw@host.test:8080/p", true, "host.test"},
        {"https://[::1]:9/x", "https://[::1]:9/x", true, "[::1]"},
        {"about:blank", "about:blank", true, ""},
        {"socks5://127.0.0.1:7891", "socks5://127.0.0.1:7891", true, "127.0.0.1"},
        {"chat", "relative URL without a base", false},
        {"", "relative URL without a base", false},
        {"   ", "relative URL without a base", false},
        {"/path/only", "relative URL without a base", false},
        {"1http://x", "relative URL without a base", false},
        {"http://", "empty host", false},
        {"http://:80/", "empty host", false},
        {"http://127.0.0.1:99999", "invalid port number", false},
        {"http://127.0.0.1:7a", "invalid port number", false},
        {"http://exa mple.com/", "invalid domain character", false},
        {"http://1.2.3.256/", "invalid IPv4 address", false},
        {"http://[::1/", "invalid IPv6 address", false},
    };
    for (const auto& example : cases) {
        auto url = parse_url(example.input);
        // Asserting the outcome first means `url->` is only read on success and `error()` only on
        // failure.
        ASSERT_EQ(url.ok(), example.ok) << example.input;
        if (example.ok) {
            EXPECT_EQ(url->text, example.expected) << example.input;
            EXPECT_EQ(url->host, example.host) << example.input;
        } else {
            EXPECT_EQ(url.error(), example.expected) << example.input;
        }
    }
}

}  // namespace
}  // namespace pellora
