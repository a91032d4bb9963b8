// Right-clicks in the real window: the web UI shows no browser menu, its text field only the editing items, and a
// site's page the engine's menu without what would act on the program rather than on the page.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/main_thread.h"
#include "views/shell_support.h"

namespace pellora {
namespace {

using testing::centre_of;
using testing::click_download_link_in_site;
using testing::eventually;
using testing::js;
using testing::pointer_at;
using testing::shell;
using testing::wait_for_value;
using testing::wait_until_site_shown;

// The right-click menus on the screen, each as the labels of its items, separators left out.
std::vector<std::vector<std::string>> menus_on_screen() {
    auto menus = run_on_main([]() -> Result<std::vector<std::vector<std::string>>> {
        std::vector<std::vector<std::string>> found;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* entry = toplevels; entry; entry = entry->next) {
            auto* window = GTK_WINDOW(entry->data);
            if (gtk_window_get_window_type(window) != GTK_WINDOW_POPUP || !gtk_widget_get_visible(GTK_WIDGET(window)))
                continue;
            GtkWidget* menu = gtk_bin_get_child(GTK_BIN(window));
            if (!GTK_IS_MENU(menu)) continue;
            std::vector<std::string> labels;
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* item = items; item; item = item->next) {
                if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data) ||
                    !gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    continue;
                const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
                labels.emplace_back(label ? label : "");
            }
            g_list_free(items);
            found.push_back(std::move(labels));
        }
        g_list_free(toplevels);
        return found;
    });
    return menus.ok() ? menus.value() : std::vector<std::vector<std::string>>{};
}

// An item of the engine's menus as the engine names it in the locale in force.
std::string engine_label(const char* text) { return g_dgettext("WebKitGTK-4.1", text); }

bool has_label(const std::vector<std::string>& labels, const char* text) {
    return std::find(labels.begin(), labels.end(), engine_label(text)) != labels.end();
}

// Right-clicks at a point of the main view and waits until the page has seen it. The engine hands its menu to
// the window before it answers the next question, so what the window shows then is all the click brings.
void right_click(Application& app, const std::string& label, double x, double y) {
    const auto seen = js(app.desktop(), label, R"(
        if (window.rightClicks === undefined) {
          window.rightClicks = 0;
          addEventListener('contextmenu', () => { window.rightClicks += 1; }, true);
        }
        return window.rightClicks;)");
    ASSERT_TRUE(seen.is_number()) << seen.dump();
    pointer_at(app, x, y, "click 3");
    ASSERT_EQ(wait_for_value(app.desktop(), label, "return window.rightClicks", seen.get<int>() + 1),
              seen.get<int>() + 1);
}

void close_menu() {
    shell("xdotool key Escape");
    EXPECT_TRUE(eventually([] { return menus_on_screen().empty(); }));
}

TEST(ShellMenus, TheShellShowsNoBrowserMenuAndItsTextFieldOnlyTheEditingItems) {
    testing::ShellWindow window;
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();

        // The title bar: no menu (one would also keep the next click for itself).
        auto title = centre_of(desktop, ".drag-zone");
        ASSERT_TRUE(title.has_value());
        right_click(app, "main", title->first, title->second);
        EXPECT_EQ(menus_on_screen(), std::vector<std::vector<std::string>>{});

        // A panel: none either.
        ASSERT_EQ(js(desktop, "main", "document.querySelector('[aria-label=\"打开设置\"]').click(); return true;"), true);
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.settings-page') !== null", true), true);
        auto heading = centre_of(desktop, ".management-page-head");
        ASSERT_TRUE(heading.has_value());
        right_click(app, "main", heading->first, heading->second);
        EXPECT_EQ(menus_on_screen(), std::vector<std::vector<std::string>>{});
        ASSERT_EQ(js(desktop, "main", "document.querySelector('.current-ai').click(); return true;"), true);
        ASSERT_EQ(js(desktop, "main", "document.querySelector('.vertical-floating-dock button[aria-label=\"DeepSeek\"]').click(); return true;"),
                  true);
        wait_until_site_shown(app, "deepseek");

        // The save dialog's name field: cut, copy, paste and select all, nothing else.
        click_download_link_in_site(app, "ai-deepseek");
        auto field = centre_of(desktop, "[aria-label=\"下载文件名\"]");
        ASSERT_TRUE(field.has_value());
        right_click(app, "main", field->first, field->second);
        const std::vector<std::vector<std::string>> editing = {
            {engine_label("Cu_t"), engine_label("_Copy"), engine_label("_Paste"), engine_label("Select _All")}};
        EXPECT_TRUE(eventually([&] { return menus_on_screen() == editing; })) << ::testing::PrintToString(menus_on_screen());
        close_menu();
    });
}

TEST(SiteMenus, ASitesPageKeepsTheEnginesMenuWithoutWhatWouldActOnTheProgram) {
    testing::ShellWindow window;
    window.run([&](Application& app) {
        ASSERT_EQ(js(app.desktop(), "ai-deepseek", R"(
            document.body.innerHTML =
              '<a id="web" href="report.zip" style="position:fixed;left:20px;top:20px;width:200px;height:60px;display:block">web</a>' +
              '<a id="made" style="position:fixed;left:20px;top:120px;width:200px;height:60px;display:block">made</a>';
            document.getElementById('made').href = URL.createObjectURL(new Blob(['text']));
            return true;)"),
                  true);
        ASSERT_NO_FATAL_FAILURE(testing::wait_until_site_on_screen(app, "ai-deepseek"));
        auto view = app.desktop().ai_views()->view_placement("ai-deepseek");
        ASSERT_TRUE(view.ok());
        const double left = view.value().x, top = view.value().y;

        // A link to a web address: the page's own items and a download that goes through the save dialog, but no
        // window of the engine's own.
        right_click(app, "ai-deepseek", left + 120, top + 50);
        auto menus = menus_on_screen();
        ASSERT_EQ(menus.size(), 1u) << ::testing::PrintToString(menus);
        EXPECT_TRUE(has_label(menus[0], "_Open Link")) << ::testing::PrintToString(menus);
        EXPECT_TRUE(has_label(menus[0], "Copy Link Loc_ation")) << ::testing::PrintToString(menus);
        EXPECT_TRUE(has_label(menus[0], "_Download Linked File")) << ::testing::PrintToString(menus);
        EXPECT_FALSE(has_label(menus[0], "Open Link in New _Window")) << ::testing::PrintToString(menus);
        close_menu();

        // A file the page made itself is saved only on a click in the page, never from the menu.
        right_click(app, "ai-deepseek", left + 120, top + 150);
        menus = menus_on_screen();
        ASSERT_EQ(menus.size(), 1u) << ::testing::PrintToString(menus);
        EXPECT_TRUE(has_label(menus[0], "Copy Link Loc_ation")) << ::testing::PrintToString(menus);
        EXPECT_FALSE(has_label(menus[0], "_Download Linked File")) << ::testing::PrintToString(menus);
        EXPECT_FALSE(has_label(menus[0], "Open Link in New _Window")) << ::testing::PrintToString(menus);
        close_menu();

        // The page itself: its own navigation stays, a reload of this page only.
        right_click(app, "ai-deepseek", left + 400, top + 300);
        menus = menus_on_screen();
        ASSERT_EQ(menus.size(), 1u) << ::testing::PrintToString(menus);
        EXPECT_TRUE(has_label(menus[0], "_Reload")) << ::testing::PrintToString(menus);
        close_menu();
    });
}

}  // namespace
}  // namespace pellora
