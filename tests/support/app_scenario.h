#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/app_startup.h"
#include "app/web_assets.h"
#include "support/waiting.h"

namespace pellora::testing {

// Runs a real Application (main window, web UI, bridge) on this thread's main loop while `scenario` drives it
// from a second thread; the application ends when the scenario returns. Answers the program's exit code.
// A scenario still running after `limit` fails the test and the program is ended, which answers whatever the
// scenario waits for from the main loop; one that still does not return then ends the test program.
inline int run_app_scenario(Application& application, const std::function<void(Application&)>& scenario,
                            std::chrono::seconds limit = std::chrono::seconds(150)) {
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        bool scenario_done = false;
        bool program_done = false;
    };
    Progress progress;
    auto mark = [&progress](bool Progress::*flag) {
        {
            std::lock_guard lock(progress.mutex);
            progress.*flag = true;
        }
        progress.changed.notify_all();
    };
    std::thread driver([&] {
        scenario(application);
        application.desktop().exit(0);
        mark(&Progress::scenario_done);
    });
    std::thread watchdog([&] {
        std::unique_lock lock(progress.mutex);
        if (progress.changed.wait_for(lock, limit, [&] { return progress.scenario_done || progress.program_done; }))
            return;
        lock.unlock();
        ADD_FAILURE() << "the scenario did not finish within " << limit.count() << " s; ending the program";
        application.desktop().exit(0);
    });
    int code = application.run();
    mark(&Progress::program_done);
    watchdog.join();
    {
        std::unique_lock lock(progress.mutex);
        if (!progress.changed.wait_for(lock, std::chrono::seconds(30), [&] { return progress.scenario_done; })) {
            // Its thread is stuck on something other than the main loop and still uses this frame.
            std::cerr << "the scenario still ran 30 s after the program had ended" << std::endl;
            std::_Exit(1);
        }
    }
    driver.join();
    return code;
}

// The origin of the site fixture server the test has running, or empty. The applications the test makes, and
// the test program it starts as a process (which reads the same variable), serve the seven sites from there.
inline void set_fixture_site_origin(const std::string& origin) {
    if (origin.empty())
        ::unsetenv("PELLORA_TEST_SITE_ORIGIN");
    else
        ::setenv("PELLORA_TEST_SITE_ORIGIN", origin.c_str(), 1);
}
inline std::string fixture_site_origin() {
    const char* origin = std::getenv("PELLORA_TEST_SITE_ORIGIN");
    return origin != nullptr ? origin : "";
}

// The program's own context with the test's site origin. Its servers are the release's, which nothing here
// answers: tests that talk to an update or subscription server set that server's addresses on it.
inline GeneratedContext test_context() {
    GeneratedContext context = build_generated_context(compiled_web_assets());
    context.site_origin = fixture_site_origin();
    context.engine_module_folder = PELLORA_TEST_ENGINE_MODULES;
    return context;
}

inline std::unique_ptr<Application> make_test_application(GeneratedContext context, bool single_instance = false) {
    return Application::create(std::move(context), single_instance);
}

inline std::unique_ptr<Application> make_test_application(bool single_instance = false) {
    return make_test_application(test_context(), single_instance);
}

// A program whose page is an empty document on its own origin (with the bridge): for tests of native parts that
// the web UI's own site views and their parking would disturb.
inline GeneratedContext bare_test_context() {
    static const std::string stored = [] {
        const std::string page = "<!doctype html><html lang=\"zh-CN\"><head><title>Pellora</title></head></html>";
        std::size_t size = BrotliEncoderMaxCompressedSize(page.size());
        std::string out(size, '\0');
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                              reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
        out.resize(size);
        return out;
    }();
    static const AssetEntry entries[] = {
        {"/index.html", reinterpret_cast<const unsigned char*>(stored.data()), stored.size()}};
    GeneratedContext context = build_generated_context(AssetTable{entries});
    context.engine_module_folder = PELLORA_TEST_ENGINE_MODULES;
    return context;
}

inline std::unique_ptr<Application> make_bare_test_application() {
    return Application::create(bare_test_context(), false);
}

// A script expression for the first element of the main view that `selector` matches.
inline std::string element_at(const std::string& selector) {
    return "document.querySelector(" + nlohmann::json(selector).dump() + ")";
}

// Clicks, by script in the main view, the element that the script expression `element` names (see `element_at`);
// an element that is not there fails the test.
inline void click(Desktop& desktop, const std::string& element) {
    auto clicked = desktop.evaluate_in_view(
        "main", "const element = " + element + "; if (!element) return false; element.click(); return true;");
    ASSERT_TRUE(clicked.ok()) << clicked.error();
    ASSERT_EQ(clicked.value(), true) << element << " is not there";
}

// Evaluates `script` in a view until it answers `expected` or `timeout` passes; answers the last value. Failing
// to see it fails the test, saying what was awaited.
inline nlohmann::json wait_for_value(Desktop& desktop, const std::string& label, const std::string& script,
                                     const nlohmann::json& expected,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    nlohmann::json last;
    for (;;) {
        auto value = desktop.evaluate_in_view(label, script);
        if (value.ok()) {
            last = value.value();
            if (last == expected) return last;
        } else {
            last = value.error();
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "waited " << timeout.count() << " ms for `" << script << "` in " << label << " to answer "
                  << expected.dump() << "; the last answer was " << last.dump();
    return last;
}

// A toast stands for 2.6 s, which a busy machine's polling can miss: from this call on, the main page notes every
// toast text it shows (forgetting those noted before), and wait_for_toast waits for one among them.
inline void record_toasts(Desktop& desktop) {
    auto installed = desktop.evaluate_in_view(
        "main",
        "window.__seenToasts = [];"
        " if (!window.__toastWatch) { window.__toastWatch = new MutationObserver(() => {"
        " const text = document.querySelector('.toast-host')?.textContent;"
        " if (text && window.__seenToasts.at(-1) !== text) window.__seenToasts.push(text); });"
        " window.__toastWatch.observe(document.body, {subtree: true, childList: true, characterData: true}); }"
        " return true;");
    ASSERT_TRUE(installed.ok()) << installed.error();
}

inline nlohmann::json wait_for_toast(Desktop& desktop, const std::string& text,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const std::string quoted = nlohmann::json(text).dump();
    return wait_for_value(
        desktop, "main",
        "return window.__seenToasts.includes(" + quoted + ") ? " + quoted + " : window.__seenToasts.join(' | ')", text,
        timeout);
}

}  // namespace pellora::testing
