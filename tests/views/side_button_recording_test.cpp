// The shortcut recorder takes the side mouse buttons from the real pointer: the window reports them natively,
// because the engine hands them to the page as primary presses.

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "support/app_scenario.h"
#include "support/test_home.h"
#include "views/views_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::centre_of;
using testing::js;
using testing::pointer_at;
using testing::wait_for_value;

const std::string shortcut_field = "return document.querySelector('input[aria-label=\"快捷键\"]')?.value ?? null";

// Starts recording with a real click on the record button, and waits until the field asks for the chord.
void start_recording(Application& app) {
    auto record = centre_of(app.desktop(), "[aria-label=\"录制快捷键\"]");
    ASSERT_TRUE(record.has_value());
    pointer_at(app, record->first, record->second, "click 1");
    ASSERT_EQ(wait_for_value(app.desktop(), "main", shortcut_field, "按下组合键或鼠标侧键"), "按下组合键或鼠标侧键");
}

using SideButtons = testing::DisplayFixture;

TEST_F(SideButtons, AreRecordedFromTheRealPointerAndNeverClickTheButtonBelow) {
    {
        AppConfig config = default_config();
        config.first_run_completed = true;
        ASSERT_TRUE(save_config(config_path().value(), config));
    }
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"打开设置\"]') !== null", true),
                  true);
        ASSERT_EQ(js(desktop, "main", "document.querySelector('[aria-label=\"打开设置\"]').click(); return true;"), true);
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.settings-page') !== null", true), true);
        testing::activate_main_window();

        // Each side button is pressed over the clear button: taken as a click, it would end the recording and
        // clear the shortcut. The second button goes first, since a saved side button is taken from every
        // program, this one included.
        const struct {
            const char* x_button;
            const char* shortcut;
            std::uint8_t selected;
        } presses[] = {{"9", "Mouse5", 5}, {"8", "Mouse4", 4}};
        for (const auto& press : presses) {
            start_recording(app);
            auto clear = centre_of(desktop, "[aria-label=\"清除快捷键\"]");
            ASSERT_TRUE(clear.has_value());
            pointer_at(app, clear->first, clear->second, std::string("click ") + press.x_button);
            EXPECT_EQ(wait_for_value(desktop, "main", shortcut_field, press.shortcut), press.shortcut);
            EXPECT_TRUE(testing::eventually([&] { return load_config().shortcut == press.shortcut; }))
                << press.shortcut;
            EXPECT_EQ(int{app.desktop().window_control()->mouse_shortcut_button()}, int{press.selected});
        }

        // Outside recording a side button over the clear button does nothing. The real click that follows
        // starts a recording, which proves the side button before it has been handled.
        auto clear = centre_of(desktop, "[aria-label=\"清除快捷键\"]");
        ASSERT_TRUE(clear.has_value());
        pointer_at(app, clear->first, clear->second, "click 9");
        start_recording(app);
        EXPECT_EQ(load_config().shortcut, "Mouse4");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
