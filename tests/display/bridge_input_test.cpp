/*
 * Posts malformed and oversized messages straight to the WebKit message handler the bridge listens
 * on, past the page's __PELLORA_IPC__ helper, and records for each the reply's error text,
 * "accepted", or the exception thrown. The first nine answers must match the bridge's exact
 * rejection texts, and the rest need only be refused with a reply. Normal window and invoke calls
 * must still work afterwards, and run must end with code 0.
 */
#include <gtest/gtest.h>

#include "platform/bridge_message.h"
#include "support/display_fixture.h"

namespace pellora {
namespace {

using testing::wait_for_value;

using BridgeInput = testing::DisplayFixture;

// Hostile messages posted straight to the bridge's handler, past the web UI's own helper. Each one must be
// answered with a rejection; afterwards the program still answers a normal command.
TEST_F(BridgeInput, HostileMessagesAreRejectedAndTheProgramGoesOn) {
    int code = run([&](Application& app) {
        Desktop& desktop = app.desktop();
        // The page must be fully loaded and the IPC helper present, so the handler is registered
        // before anything is posted.
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.readyState === 'complete' && !!window.__PELLORA_IPC__",
                                 true),
                  true);
        auto answers = desktop.evaluate_in_view("main", R"JS(
            const channel = window.webkit.messageHandlers.pellora;
            const text = (value) => JSON.stringify(value);
            const cases = [
                text({ kind: 1 }),
                text({ kind: "invoke", cmd: 5 }),
                text({ kind: "window", op: 5 }),
                text({ kind: "window", op: "startResizeDragging", args: 5 }),
                text({ cmd: "quit_app", args: {} }),
                "5",
                text([{ kind: "invoke", cmd: "quit_app" }]),
                "[".repeat(200000) + "]".repeat(200000),
                text({ kind: "invoke", cmd: "x".repeat(10 * 1024 * 1024) }),
                '{"kind":"invoke","cmd":"' + "\uD800" + '"}',
                5,
                { kind: "invoke", cmd: "quit_app" },
                text({ kind: "window", op: "startResizeDragging", args: { direction: 7 } }),
                text({ kind: "invoke", cmd: "show_ai_webview", args: { label: 5 } }),
            ];
            const answers = [];
            for (const message of cases) {
                try {
                    const reply = JSON.parse(await channel.postMessage(message));
                    answers.push(reply.ok ? "accepted" : reply.error);
                } catch (error) {
                    answers.push("threw: " + error);
                }
            }
            return answers;)JS");
        ASSERT_TRUE(answers.ok()) << answers.error();
        const std::string invalid = invalid_bridge_message_text;
        // Cases 0 to 7 (wrong types, a missing kind, a bare number or array as text, and 200000
        // levels of nesting) expect the invalid-message text; case 8, a 10 MiB command name,
        // expects the oversized text.
        const nlohmann::json expected = {invalid, invalid, invalid, invalid, invalid, invalid, invalid,
                                         invalid, oversized_bridge_message_text};
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers.value()[i], expected[i]) << i;
        // The rest only have to be refused, whatever the engine turns them into.
        for (std::size_t i = expected.size(); i < answers.value().size(); ++i) {
            EXPECT_NE(answers.value()[i], "accepted") << i;
            // An answer starting with "threw" means postMessage rejected instead of replying,
            // which counts as a failure.
            EXPECT_FALSE(answers.value()[i].get<std::string>().starts_with("threw")) << i;
        }
        // The bridge must still serve a window query and a command after all the hostile input.
        EXPECT_EQ(desktop.evaluate_in_view("main", "return await window.__PELLORA_IPC__.window('isMinimized')").value(),
                  false);
        EXPECT_EQ(desktop.evaluate_in_view("main", "return await window.__PELLORA_IPC__.invoke('load_app_config', {})")
                      .value()
                      .is_object(),
                  true);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace pellora
