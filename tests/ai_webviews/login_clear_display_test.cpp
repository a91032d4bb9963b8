/*
 * Checks that clearing a view's data removes a login that its page keeps writing back. The served
 * login page rewrites a cookie and a local storage entry on a timer. A worker adds cookies through
 * /set-cookie, the leave events write again, and one /held request gets its Set-Cookie answer only
 * after the clear. HeldAnswer lets that handler thread and the test body signal each other. Once
 * the login is seen on disk, the test clears the data, releases the held answer and recreates the
 * view on /after. It then looks for the marker in the page, in the cookies /after received and in
 * the profile folder.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ai_webviews/page_policy_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using LoginClear = PagePolicyFixture;

// Every value the page and the handlers write contains this text, so finding it anywhere means
// part of the login survived.
constexpr const char* marker = "LOGIN7Q";

// Whether any file under `folder` holds the marker, as text or as the engine's UTF-16 storage values.
bool marker_on_disk(const fs::path& folder) {
    // Builds the marker with a zero byte after each character, e.g. "AB" becomes A,0,B,0, which is
    // how UTF-16 little-endian stores ASCII text.
    std::string wide;
    for (const char* c = marker; *c; ++c) wide += std::string(1, *c) + '\0';
    std::error_code error;
    // The error_code overloads end the walk at the first error instead of throwing. A folder that
    // is missing or unreadable yields false unless an earlier file already matched.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened reads as empty and so never
        // matches.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find(marker) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    return false;
}

// A request the server answers only when the test lets it.
struct HeldAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    // Each flag only goes from false to true. arrived is set when /held reaches the server,
    // released when the test lets it answer, and answered once its cookie is in the response.
    bool arrived = false, released = false, answered = false;

    // Takes a member pointer so one method sets any of the three flags. The flag is written under
    // the lock, and waiters are woken after the lock is dropped so they can take it at once.
    void set(bool HeldAnswer::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    // Reads a flag under the same lock, so polling from the test thread sees the handler thread's
    // writes.
    bool is(bool HeldAnswer::*flag) {
        std::lock_guard lock(mutex);
        return this->*flag;
    }
};

// "清除并退出登录" leaves nothing of the login on disk or in what the new view sends, although the old page writes
// its session back every few milliseconds, from a worker too, on its way out, and in an answer that arrives only
// after the clear.
TEST_F(LoginClear, NothingOfTheOldPageWritesOnceTheClearBegins) {
    HeldAnswer held;
    std::mutex cookies_mutex;
    std::vector<std::string> sent_cookies;
    // The page writes once at load and then every 5 ms. A worker fetches /set-cookie every 10 ms,
    // and each of the three leave events writes and sends a keepalive fetch. The keepalive /held
    // request stays open across the clear.
    pages.add("127.0.0.1/login", std::string(R"html(<!doctype html><title>login</title><script>
const write = () => {
  document.cookie = "sid=)html") + marker +
                                     R"html(-page; path=/; max-age=3600";
  localStorage.setItem("session", ")html" +
                                     marker + R"html(-storage");
};
write();
setInterval(write, 5);
const worker = new Worker(URL.createObjectURL(new Blob(
  [`setInterval(() => fetch("${location.origin}/set-cookie?by=worker"), 10);`])));
for (const type of ["beforeunload", "pagehide", "unload"])
  addEventListener(type, () => { write(); fetch("/set-cookie?by=" + type, { keepalive: true }); });
fetch("/held", { keepalive: true });
</script>)html");
    pages.add("127.0.0.1/set-cookie", [](const httplib::Request& request, httplib::Response& response) {
        const std::string by = request.get_param_value("by");
        // Names the cookie after its caller, e.g. by=worker sets worker=<marker>-worker, which the
        // first wait below looks for.
        response.set_header("Set-Cookie", by + "=" + marker + "-" + by + "; Path=/; Max-Age=3600");
        response.set_content("ok", "text/plain");
    });
    pages.add("127.0.0.1/held", [&](const httplib::Request&, httplib::Response& response) {
        held.set(&HeldAnswer::arrived);
        {
            std::unique_lock lock(held.mutex);
            // Blocks this server thread until released, with a 60 s cap; the marker cookie is sent
            // either way.
            held.changed.wait_for(lock, 60s, [&] { return held.released; });
        }
        response.set_header("Set-Cookie", std::string("held=") + marker + "-held; Path=/; Max-Age=3600");
        response.set_content("ok", "text/plain");
        held.set(&HeldAnswer::answered);
    });
    // Records the Cookie header of every request for /after, so the test can see what the
    // recreated view carried.
    pages.add("127.0.0.1/after", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(cookies_mutex);
        sent_cookies.push_back(request.get_header_value("Cookie"));
        response.set_content("<!doctype html><title>after</title>", "text/html");
    });
    const fs::path profile = home.data_folder() / "ai-webviews" / "ai-deepseek";
    run_with_view("ai-deepseek", pages.url("/login"), [&](Desktop& desktop) {
        // Waits until the page's own writes and the worker's cookie are all visible to the page,
        // so every writer has run before the clear.
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek",
                                 "return document.cookie.includes('sid=') && document.cookie.includes('worker=') && "
                                 "localStorage.getItem('session') !== null",
                                 true),
                  true);
        ASSERT_TRUE(eventually([&] { return held.is(&HeldAnswer::arrived); }));
        // Without this the final disk check could pass only because nothing had been written to
        // the profile yet.
        ASSERT_TRUE(eventually([&] { return marker_on_disk(profile); })) << "the login never reached the disk";

        // The clear runs while /held is still open; releasing it only afterwards makes its
        // Set-Cookie arrive after the clear began.
        EXPECT_EQ(invoke(desktop, "clear_ai_webview_data", {{"label", "ai-deepseek"}}), succeeded());
        held.set(&HeldAnswer::released);
        // The late answer must have gone out before the view is recreated, or the check could miss
        // its cookie.
        ASSERT_TRUE(eventually([&] { return held.is(&HeldAnswer::answered); }));

        // The web UI makes the site anew: it closes the view (which the clear may have closed) and creates it.
        (void)invoke(desktop, "close_ai_webview", {{"label", "ai-deepseek"}});
        ASSERT_EQ(
            invoke(desktop, "create_ai_webview", view_request("ai-deepseek", pages.url("/after"), 10, 40, 400, 500)),
            succeeded());
        // The new page must see no cookie and empty local storage.
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.title", "after"), "after");
        EXPECT_EQ(desktop.evaluate_in_view("ai-deepseek", "return [document.cookie, localStorage.length]").value(),
                  nlohmann::json::parse(R"html(["", 0])html"));
        {
            std::lock_guard lock(cookies_mutex);
            // Exactly one request for /after, carrying no cookie; httplib's get_header_value gives
            // empty text when the header is absent.
            EXPECT_EQ(sent_cookies, std::vector<std::string>{""});
        }
        EXPECT_FALSE(marker_on_disk(profile));
    });
    // Releases again in case a failed assertion left the body early, so the /held handler does not
    // wait out its 60 s cap.
    held.set(&HeldAnswer::released);
}

}  // namespace
}  // namespace pellora
