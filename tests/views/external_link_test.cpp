// A link in a site's page that no program on the desktop opens: the user is told so in the window, in Chinese,
// not only on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "views/shell_support.h"

namespace pellora {
namespace {

using testing::js;
using testing::pointer_at;
using testing::wait_for_value;

TEST(ExternalLinks, ALinkNoProgramOpensShowsANotice) {
    testing::ShellWindow window;
    // The desktop's program for web addresses is gone: its entry names a program that does not exist.
    const std::filesystem::path applications = window.home.root() / ".local/share/applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "gone-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Gone\nExec=" << (window.home.root() / "gone-browser").string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::filesystem::create_directories(window.home.root() / ".config");
    std::ofstream(window.home.root() / ".config/mimeapps.list")
        << "[Default "
           "Applications]\nx-scheme-handler/http=gone-browser.desktop\nx-scheme-handler/https=gone-browser.desktop\n";
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(js(desktop, "ai-deepseek", R"(
            document.body.innerHTML = '<a id="out" href="https://elsewhere.example/page" ' +
              'style="position:fixed;left:20px;top:20px;width:200px;height:80px;display:block;background:#0000ff">out</a>';
            return true;)"),
                  true);
        ASSERT_NO_FATAL_FAILURE(testing::wait_until_site_on_screen(app, "ai-deepseek"));
        auto view = app.desktop().ai_views()->view_placement("ai-deepseek");
        ASSERT_TRUE(view.ok());
        pointer_at(app, view.value().x + 120, view.value().y + 60, "click 1");
        const char* notice = "return document.querySelector('.toast-host')?.textContent ?? ''";
        const std::string expected = "无法打开外部链接：系统中没有可以打开它的程序，请安装浏览器或邮件程序后重试。";
        const std::string starts = "return (document.querySelector('.toast-host')?.textContent ?? '').startsWith(" +
                                   nlohmann::json(expected).dump() + ")";
        auto shown = wait_for_value(desktop, "main", starts, true);
        EXPECT_EQ(shown, true) << js(desktop, "main", notice);
    });
}

}  // namespace
}  // namespace pellora
