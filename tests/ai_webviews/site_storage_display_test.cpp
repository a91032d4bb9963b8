// What a site stores is bounded, so the disk its profile is on stays usable for the program's own saves.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "ai_webviews/page_policy_support.h"
#include "support/odd_disks.h"
#include "views/views_support.h"

namespace pellora {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using SiteStorage = PagePolicyFixture;

constexpr std::uint64_t small_disk = std::uint64_t{256} << 20;

// Stores 1 MiB pieces in the document's databases, then in its script cache, each until a write fails or 64
// went in; reports what went in and how the failures were named.
constexpr const char* fill_script = R"js(<script>
const piece = (n) => { const bytes = new Uint8Array(1 << 20); crypto.getRandomValues(bytes.subarray(0, 65536));
  bytes.fill(n, 65536); return bytes; };
const fill = async () => {
  let stored = 0; const errors = [];
  try {
    const db = await new Promise((done, fail) => { const open = indexedDB.open("fill", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("pieces");
      open.onsuccess = () => done(open.result); open.onerror = () => fail(open.error); });
    for (let n = 0; n < 64; ++n) {
      await new Promise((done, fail) => { const put = db.transaction("pieces", "readwrite");
        put.objectStore("pieces").put(piece(n), n); put.oncomplete = done; put.onabort = () => fail(put.error); });
      stored += 1 << 20;
    }
  } catch (error) { errors.push(error?.name ?? String(error)); }
  try {
    const cache = await caches.open("fill");
    for (let n = 0; n < 64; ++n) { await cache.put("/piece-" + n, new Response(piece(n))); stored += 1 << 20; }
  } catch (error) { errors.push(error?.name ?? String(error)); }
  return { stored, errors };
};
fill().then((result) => parent.postMessage(result, "*"));
</script>)js";

std::uint64_t used_bytes(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(disk.f_blocks - disk.f_bfree) * disk.f_frsize;
}

// Four origins of one site's profile, the page and three frames, each storing all it can on a small disk: each is
// told its writes exceed the quota, together they stay within a 32nd of the disk, and the program still saves.
TEST_F(SiteStorage, FourOriginsOfASiteStayWithinTheBoundAndTheProgramStillSaves) {
    const std::filesystem::path folder = home.root() / "small";
    auto disk = MountedFolder::tmpfs(folder, small_disk);
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
    // The program's settings and the sites' profiles both on the small disk.
    ::setenv("XDG_CONFIG_HOME", (folder / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / ".local/share").c_str(), 1);
    std::filesystem::create_directories(folder / ".config");

    FixtureSites more;
    const std::string frames[] = {pages.other_url("/fill"), more.url("/fill"), more.other_url("/fill")};
    std::string page = std::string("<!doctype html><title>fill</title>") +
                       "<script>window.results = []; addEventListener('message', (e) => results.push(e.data));"
                       "</script>";
    for (const std::string& frame : frames) page += "<iframe src=\"" + frame + "\"></iframe>";
    page += fill_script;
    pages.add("127.0.0.1/", page);
    for (FixtureSites* origins : {&pages, &more}) {
        origins->add("127.0.0.1/fill", fill_script);
        origins->add("localhost/fill", fill_script);
    }
    const std::uint64_t used_before = used_bytes(folder);
    run_with_view("ai-deepseek", pages.url("/"), [&](Desktop& desktop) {
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return results.length === 4", true, 120s), true);
        const nlohmann::json results = js(desktop, "ai-deepseek", "return results;");
        ASSERT_EQ(results.size(), 4u) << results.dump();
        const std::uint64_t bound = (small_disk - used_before) / 32;
        std::uint64_t stored = 0;
        for (const auto& result : results) {
            EXPECT_TRUE(std::ranges::find(result["errors"], "QuotaExceededError") != result["errors"].end())
                << result.dump();
            stored += result["stored"].get<std::uint64_t>();
        }
        EXPECT_LE(stored, bound) << results.dump();
        // What the engine keeps beside the data (its databases' own pages and journals) counts on the disk too.
        EXPECT_LE(used_bytes(folder) - used_before, bound + (std::uint64_t{8} << 20));
        const nlohmann::json saved =
            invoke(desktop, "save_ui_preferences",
                   {{"currentSite", "kimi"},
                    {"opacity", 1},
                    {"darkMode", false},
                    {"aiOrder", {"deepseek", "doubao", "qwen", "kimi", "chatgpt", "gemini", "grok"}}});
        EXPECT_EQ(saved["ok"], true) << saved.dump();
    });
    end_application();
}

}  // namespace
}  // namespace pellora
