// The web UI's text fields keep painting and take typing under the input methods users run, in Chinese and C
// locales: the save dialog's name, the shortcut recorder, and a site's own page beside them.
//
// GTK chooses its locale and its input method once per process, so each input-method case runs the scenario in
// a process of its own: this program started again with the case named in its environment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "views/shell_support.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using testing::centre_of;
using testing::click_download_link_in_site;
using testing::click_into_site;
using testing::eventually;
using testing::js;
using testing::pointer_at;
using testing::screen_follows_page;
using testing::screen_follows_site;
using testing::shell;
using testing::shell_keyboard;
using testing::wait_for_value;
using testing::wait_until_site_on_screen;

constexpr const char* scenario_variable = "PELLORA_TEST_INPUT_METHOD";
constexpr const char* chinese_locale = "zh_CN.UTF-8";

bool loaded_in_this_process(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

// What one case sets up before the program starts: how GTK finds its input method, and the input-method
// daemon, if any, with the keys that type Chinese through it.
struct InputMethodCase {
    std::string name;
    // Typed into the save dialog's name field: xdotool commands, and the name they give.
    std::string keys;
    std::string typed_name;
};

const InputMethodCase* find_case(const std::string& name) {
    static const InputMethodCase cases[] = {
        // No framework: GTK's stock modules, so a Chinese locale falls to the X input method.
        {"none", "xdotool type --delay 60 report-1", "report-1"},
        // Fcitx 5 through its GTK module, and through the X input method, with a quick phrase the test defines.
        {"fcitx5",
         "xdotool type --delay 60 ab && xdotool key super+grave && sleep 0.5 && xdotool type --delay 100 wenjian && "
         "sleep 0.5 && xdotool key 1",
         "ab文件名"},
        {"fcitx5-xim",
         "xdotool type --delay 60 ab && xdotool key super+grave && sleep 0.5 && xdotool type --delay 100 wenjian && "
         "sleep 0.5 && xdotool key 1",
         "ab文件名"},
        // Fcitx 5 with its own candidate window, which must open at the caret of a site's page.
        {"fcitx5-panel", "xdotool key super+grave && sleep 0.5 && xdotool type --delay 100 wenjian", "文件名"},
        // IBus with its pinyin engine.
        {"ibus", "xdotool type --delay 100 nihao && sleep 0.5 && xdotool key space", "你好"},
    };
    for (const auto& entry : cases)
        if (entry.name == name) return &entry;
    return nullptr;
}

// A daemon started for the scenario and ended with it.
class Daemon {
public:
    explicit Daemon(std::vector<std::string> words) {
        std::vector<char*> arguments;
        arguments.reserve(words.size() + 1);
        for (auto& word : words) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Daemon() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ != 0; }

private:
    pid_t pid_ = 0;
};

// GTK's module list without the input-method frameworks installed on this machine, as on a desktop that has
// none.
std::filesystem::path stock_module_list(const std::filesystem::path& folder) {
    std::filesystem::path written = folder / "immodules.cache";
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules.cache",
                             "/usr/lib/aarch64-linux-gnu/gtk-3.0/3.0.0/immodules.cache",
                             "/usr/lib/gtk-3.0/3.0.0/immodules.cache"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ofstream out(written);
        bool skipping = false;
        for (std::string line; std::getline(in, line);) {
            // Each module is a block: its file, then its contexts, then an empty line.
            if (!line.empty() && line.front() == '"' && line.find(".so\"") != std::string::npos)
                skipping = line.find("fcitx") != std::string::npos || line.find("ibus") != std::string::npos;
            if (!skipping) out << line << '\n';
            if (line.empty()) skipping = false;
        }
        return written;
    }
    return {};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The screen rectangle of the input method's visible candidate window, if one shows: x, y, width, height.
std::optional<std::array<int, 4>> candidate_window() {
    const std::string ids = shell("xdotool search --onlyvisible --class fcitx 2>/dev/null");
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        std::istringstream geometry(shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
        std::map<std::string, int> values;
        for (std::string line; std::getline(geometry, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            try {
                values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
            } catch (...) {
            }
        }
        if (values["WIDTH"] > 1 && values["HEIGHT"] > 1)
            return std::array{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    return std::nullopt;
}

// Where a field's caret stands, in the page's pixels: [left, top, bottom] of the caret after `characters`
// characters of a monospace field whose lines hold ten of them, then the page's width.
nlohmann::json caret_after(Desktop& desktop, const std::string& label, int characters) {
    return js(desktop, label,
              R"(
        const field = document.activeElement;
        const box = field.getBoundingClientRect();
        const probe = document.createElement('span');
        probe.style.font = '16px monospace';
        probe.textContent = '0000000000';
        document.body.appendChild(probe);
        const ch = probe.getBoundingClientRect().width / 10;
        probe.remove();
        const characters = )" +
                  std::to_string(characters) + R"(;
        const line = Math.floor(characters / 10), column = characters % 10;
        return [box.left + column * ch, box.top + line * 20, box.top + (line + 1) * 20, innerWidth];)");
}

// Pinyin typed into a site's page opens its candidates just under the caret, also on a field's second line and
// far from its left edge, as in the web UI's own fields; not at the field's edge or a corner of the window.
void expect_candidates_at_the_caret(Application& app, const InputMethodCase& chosen) {
    Desktop& desktop = app.desktop();
    ASSERT_TRUE(screen_follows_page(app, 0x00c800)) << "the window does not paint at all";
    // Ten monospace characters a line, so the text typed before wraps and the caret stands inside the second line.
    ASSERT_EQ(js(desktop, "ai-deepseek", R"(
        document.body.innerHTML = '<textarea id="chat" style="position:fixed;left:40px;top:30px;width:10ch;height:80px;padding:0;border:0;overflow:hidden;font:16px/20px monospace">abcdefghijklmno</textarea>';
        return true;)"),
              true);
    ASSERT_NO_FATAL_FAILURE(wait_until_site_on_screen(app, "ai-deepseek"));
    auto view = app.desktop().ai_views()->view_placement("ai-deepseek");
    ASSERT_TRUE(view.ok());
    pointer_at(app, view.value().x + 45, view.value().y + 35, "click 1");
    ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.activeElement?.id ?? null", "chat"), "chat");
    ASSERT_EQ(js(desktop, "ai-deepseek",
                 "const field = document.getElementById('chat'); field.setSelectionRange(13, 13); "
                 "return field.selectionStart;"),
              13);
    const nlohmann::json caret = caret_after(desktop, "ai-deepseek", 13);
    ASSERT_TRUE(caret.is_array()) << caret;
    shell(chosen.keys);
    std::optional<std::array<int, 4>> shown;
    ASSERT_TRUE(eventually([&] { return (shown = candidate_window()).has_value(); }, 20s))
        << "no candidate window showed";
    auto frame = app.desktop().window_control()->outer_frame();
    ASSERT_TRUE(frame.ok());
    // The caret on the screen: the page's pixels at the view's zoom, inside the view, the view in the window.
    const double zoom = view.value().width / caret[3].get<double>();
    const int origin_x = frame.value().x + static_cast<int>(view.value().x);
    const int origin_y = frame.value().y + static_cast<int>(view.value().y);
    const int caret_x = origin_x + static_cast<int>(caret[0].get<double>() * zoom);
    const int caret_top = origin_y + static_cast<int>(caret[1].get<double>() * zoom);
    const int caret_bottom = origin_y + static_cast<int>(caret[2].get<double>() * zoom);
    const auto [x, y, width, height] = *shown;
    const std::string where = "candidates at " + std::to_string(x) + "," + std::to_string(y) + " for a caret at " +
                              std::to_string(caret_x) + "," + std::to_string(caret_top) + ".." +
                              std::to_string(caret_bottom);
    // On the caret's line or just under it, from the caret to the end of the text being composed after it.
    EXPECT_GE(y, caret_top) << where;
    EXPECT_LE(y, caret_bottom + 24) << where;
    EXPECT_GE(x, caret_x - 12) << where;
    EXPECT_LE(x, caret_x + 110) << where;
    shell("xdotool key 1");
    const std::string typed = "abcdefghijklm" + chosen.typed_name + "no";
    EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.getElementById('chat').value", typed), typed);
}

// Runs in the process started for one case; the locale was given at its start.
TEST(InputMethodScenario, DISABLED_InItsOwnProcess) {
    const char* case_name = std::getenv(scenario_variable);
    ASSERT_NE(case_name, nullptr) << "started only by the ShellInputMethods tests";
    const InputMethodCase* chosen = find_case(case_name);
    ASSERT_NE(chosen, nullptr) << case_name;
    const std::string locale = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "C";

    // The input-method daemon outlives the window: ended first, it would leave the X input method writing to its
    // gone windows, an X error that ends the program.
    std::optional<Daemon> daemon;
    testing::ShellWindow window;
    const std::filesystem::path& home = window.home.root();
    // What the user's desktop sets up for each framework, before any thread of the test runs.
    ::unsetenv("GTK_IM_MODULE");
    ::unsetenv("XMODIFIERS");
    if (chosen->name == "none") {
        const auto modules = stock_module_list(home);
        ASSERT_FALSE(modules.empty()) << "GTK's module list was not found";
        ::setenv("GTK_IM_MODULE_FILE", modules.c_str(), 1);
    } else if (chosen->name.starts_with("fcitx5")) {
        write_text(home / ".local/share/fcitx5/data/quickphrase.d/pellora.mb", "wenjian 文件名\n");
        write_text(home / ".config/fcitx5/conf/quickphrase.conf", "[TriggerKey]\n0=Super+grave\n");
        // The panel case keeps the candidate window, which the others leave out.
        daemon.emplace(std::vector<std::string>{
            "fcitx5", chosen->name == "fcitx5-panel"
                          ? "--disable=notificationitem,kimpanel,clipboard,emoji,spell"
                          : "--disable=notificationitem,kimpanel,classicui,clipboard,emoji,spell"});
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(eventually([] { return !shell("fcitx5-remote 2>/dev/null").empty(); }, 30s)) << "fcitx5 never answered";
        ::setenv("XMODIFIERS", "@im=fcitx", 1);
        ::setenv("GTK_IM_MODULE", chosen->name == "fcitx5-xim" ? "xim" : "fcitx", 1);
    } else if (chosen->name == "ibus") {
        daemon.emplace(std::vector<std::string>{"ibus-daemon", "--xim=false", "--panel=disable", "--replace"});
        ASSERT_TRUE(daemon->started());
        // Its address file is written before it serves: ready is when it answers with the engine used below.
        ASSERT_TRUE(eventually([] { return shell("ibus list-engine 2>/dev/null").find("libpinyin") != std::string::npos; }, 30s))
            << "ibus-daemon never answered";
        ::setenv("XMODIFIERS", "@im=ibus", 1);
        ::setenv("GTK_IM_MODULE", "ibus", 1);
    }

    std::mutex mutex;
    std::vector<std::string> started_names;
    window.application().dispatcher().replace_body("start_pending_download",
                                           [&](CommandContext&, const nlohmann::json& args) -> Result<CommandReply> {
                                               std::lock_guard lock(mutex);
                                               started_names.push_back(args.value("fileName", ""));
                                               return Error{"未开始下载"};
                                           });
    if (chosen->name == "fcitx5-panel") {
        window.run([&](Application& app) { expect_candidates_at_the_caret(app, *chosen); });
        return;
    }
    window.run([&](Application& app) {
        Desktop& desktop = app.desktop();
        // The locale the case asked for is the one in force.
        EXPECT_EQ(std::string(setlocale(LC_CTYPE, nullptr)), locale);
        ASSERT_TRUE(screen_follows_page(app, 0x00c800)) << "the window does not paint at all";

        // The save dialog's name field has the keyboard and the window goes on painting.
        click_download_link_in_site(app, "ai-deepseek");
        ASSERT_EQ(wait_for_value(desktop, "main", shell_keyboard, nlohmann::json::parse(R"([true, "下载文件名"])")),
                  nlohmann::json::parse(R"([true, "下载文件名"])"));
        if (chosen->name == "none" && locale == chinese_locale) {
            EXPECT_TRUE(loaded_in_this_process("im-xim.so")) << "GTK did not choose the X input method here";
        }
        EXPECT_TRUE(screen_follows_page(app, 0xc80000)) << "the window froze when the name field took the keyboard";
        EXPECT_TRUE(screen_follows_page(app, 0x0000c8));

        if (chosen->name == "ibus") {
            // The pinyin engine for the field that now has the keyboard.
            shell("ibus engine libpinyin");
            ASSERT_TRUE(eventually([] { return shell("ibus engine 2>/dev/null").starts_with("libpinyin"); }, 20s));
        }
        shell("xdotool key ctrl+a && " + chosen->keys);
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('[aria-label=\"下载文件名\"]')?.value",
                                 chosen->typed_name),
                  chosen->typed_name);
        EXPECT_TRUE(screen_follows_page(app, 0x00c8c8)) << "the window froze while typing";
        shell("xdotool key Return");
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return started_names == std::vector<std::string>{chosen->typed_name};
        })) << [&] {
            std::lock_guard lock(mutex);
            return ::testing::PrintToString(started_names);
        }();
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.download-dialog') === null", true),
                  true);

        // A site's own page takes the same typing and goes on painting.
        ASSERT_EQ(js(desktop, "ai-deepseek", R"(
            document.body.innerHTML = '<textarea id="chat" style="position:fixed;left:20px;top:20px;width:300px;height:80px"></textarea>';
            return true;)"),
                  true);
        // Back in its place once the dialog has gone.
        ASSERT_NO_FATAL_FAILURE(wait_until_site_on_screen(app, "ai-deepseek"));
        auto view = app.desktop().ai_views()->view_placement("ai-deepseek");
        ASSERT_TRUE(view.ok());
        pointer_at(app, view.value().x + 120, view.value().y + 60, "click 1");
        ASSERT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.activeElement?.id ?? null", "chat"), "chat");
        shell(chosen->keys);
        EXPECT_EQ(wait_for_value(desktop, "ai-deepseek", "return document.getElementById('chat').value", chosen->typed_name),
                  chosen->typed_name);
        EXPECT_TRUE(screen_follows_site(app, "ai-deepseek", 0x00c800)) << "the site's page froze while typing";
        EXPECT_TRUE(screen_follows_site(app, "ai-deepseek", 0xc80000));

        // The shortcut recorder, which takes a chord from the keyboard.
        ASSERT_EQ(js(desktop, "main", "document.querySelector('[aria-label=\"打开设置\"]').click(); return true;"), true);
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.querySelector('.settings-page') !== null", true), true);
        auto record = centre_of(desktop, "[aria-label=\"录制快捷键\"]");
        ASSERT_TRUE(record.has_value());
        pointer_at(app, record->first, record->second, "click 1");
        ASSERT_EQ(wait_for_value(desktop, "main", "return document.activeElement?.getAttribute('aria-label')", "快捷键"),
                  "快捷键");
        EXPECT_TRUE(screen_follows_page(app, 0xc8c800)) << "the window froze when the recorder took the keyboard";
        shell("xdotool key ctrl+alt+k");
        EXPECT_EQ(wait_for_value(desktop, "main", "return document.querySelector('input[aria-label=\"快捷键\"]')?.value",
                                 "Ctrl+Alt+K"),
                  "Ctrl+Alt+K");
        EXPECT_TRUE(screen_follows_page(app, 0xc800c8));
    });
}

// Starts this test program again for one input-method case and locale; answers its exit status and output.
std::pair<int, std::string> run_case(const std::string& name, const std::string& locale) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("LANG=") || text.starts_with("LC_") || text.starts_with("LANGUAGE=") ||
            text.starts_with(std::string(scenario_variable) + "="))
            continue;
        variables.emplace_back(text);
    }
    variables.push_back("LANG=" + locale);
    variables.push_back("LC_ALL=" + locale);
    variables.push_back(std::string(scenario_variable) + "=" + name);
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words = {program, "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=InputMethodScenario.DISABLED_InItsOwnProcess"};
    std::vector<char*> arguments;
    arguments.reserve(words.size() + 1);
    for (auto& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {-1, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return {-1, "could not start " + program};
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 200s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            output += "\n[the case ran past its deadline and was ended]";
            break;
        }
        pollfd readable{pipe_ends[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (count <= 0) break;
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void expect_case_passes(const std::string& name, const std::string& locale) {
    if (locale != "C") {
        locale_t installed = ::newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
        ASSERT_NE(installed, nullptr) << locale << " is not generated on this machine (scripts/test generates it)";
        ::freelocale(installed);
    }
    auto [status, output] = run_case(name, locale);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(ShellInputMethods, WithoutAFrameworkInChineseTheFieldsPaintAndTakeTyping) {
    expect_case_passes("none", chinese_locale);
}

TEST(ShellInputMethods, WithoutAFrameworkInTheCLocale) { expect_case_passes("none", "C"); }

TEST(ShellInputMethods, Fcitx5TypesChineseIntoTheSaveDialog) { expect_case_passes("fcitx5", chinese_locale); }

TEST(ShellInputMethods, Fcitx5ThroughTheXInputMethodTypesChinese) { expect_case_passes("fcitx5-xim", chinese_locale); }

TEST(ShellInputMethods, IBusPinyinTypesChineseIntoTheSaveDialog) { expect_case_passes("ibus", chinese_locale); }

TEST(ShellInputMethods, Fcitx5OpensItsCandidatesAtTheCaretOfASitePage) {
    expect_case_passes("fcitx5-panel", chinese_locale);
}

}  // namespace
}  // namespace pellora
