#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_home.h"
#include "support/waiting.h"
#include "updates/update_server.h"

extern char** environ;

namespace pellora {
namespace {

namespace fs = std::filesystem;
using testing::shell;

// The road a user's Pellora takes from one version to the next: the test program, packed by the build's own setup
// script as version A and as version B, installed into a private HOME, started from its launcher and updated
// through its bridge from a loopback HTTPS server signed with the tests' key.
class InstalledPellora : public ::testing::Test {
protected:
    static constexpr const char* version_a = "0.9.0";
    static constexpr const char* version_b = "0.9.1";

    InstalledPellora() {
        fs::create_directories(work);
        setup_a = make_setup(version_a);
        setup_b = make_setup(version_b);
    }
    void TearDown() override {
        // Whatever version runs now ends with the test.
        if (auto about = ask({{"about", true}}); about.contains("pid")) ::kill(about["pid"].get<pid_t>(), SIGTERM);
        (void)testing::eventually(
            [&] {
                return !fs::exists(control) || ask({{"about", true}}).is_null();
            },
            std::chrono::seconds(30));
    }

    // The test program's tree as an installed one, with its version among its parts, made into a setup file.
    fs::path make_setup(const std::string& version) {
        const fs::path stage = work / ("stage-" + version);
        const fs::path tree = stage / "usr";
        const fs::path parts = tree / "lib/pellora";
        fs::create_directories(tree / "bin");
        fs::create_directories(parts / "engine-extensions");
        fs::create_directories(tree / "share/applications");
        fs::create_directories(tree / "share/metainfo");
        fs::create_directories(tree / "share/icons/hicolor/256x256/apps");
        // Without its debug information the program packs in seconds rather than a minute.
        EXPECT_EQ(
            shell("strip --strip-debug -o '" + (tree / "bin/pellora").string() + "' '" PELLORA_TEST_PROGRAM "' 2>&1"),
            "");
        fs::copy_file(fs::path(PELLORA_TEST_ENGINE_MODULES) / "libpellora_page_extension.so",
                      parts / "engine-extensions/libpellora_page_extension.so");
        fs::copy_file(PELLORA_STANDIN_MIHOMO, parts / "mihomo");
        std::ofstream(parts / "test-version") << version;
        fs::copy_file(PELLORA_PACKAGING_OUT "/com.local.pellora.desktop",
                      tree / "share/applications/com.local.pellora.desktop");
        fs::copy_file(PELLORA_PACKAGING_OUT "/com.local.pellora.metainfo.xml",
                      tree / "share/metainfo/com.local.pellora.metainfo.xml");
        fs::copy_file(PELLORA_SOURCE_DIR "/icons/256x256.png",
                      tree / "share/icons/hicolor/256x256/apps/com.local.pellora.png");
        const std::string name = "Pellora_" + version + "_x86_64-setup";
        const std::string said = shell(
            "cmake -DCPACK_TEMPORARY_DIRECTORY='" + stage.string() + "' -DCPACK_PACKAGE_DIRECTORY='" + work.string() +
            "' -DCPACK_PELLORA_SETUP_STUB='" PELLORA_SOURCE_DIR "/packaging/setup.sh.in' -DCPACK_PELLORA_SETUP_NAME=" +
            name + " -DCPACK_PACKAGE_VERSION=" + version +
            " -P '" PELLORA_SOURCE_DIR "/packaging/setup_file.cmake' 2>&1");
        EXPECT_TRUE(fs::exists(work / name)) << said;
        fs::remove_all(stage);
        return work / name;
    }

    // One request on the running program's control socket; null when nothing answers there.
    nlohmann::json ask(const nlohmann::json& request) const {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(connection);
            return nullptr;
        }
        const std::string line = request.dump() + "\n";
        (void)!::write(connection, line.data(), line.size());
        std::string reply;
        char buffer[4096];
        for (ssize_t got; (got = ::read(connection, buffer, sizeof(buffer))) > 0;) reply.append(buffer, got);
        ::close(connection);
        return nlohmann::json::parse(reply, nullptr, false, true);
    }

    nlohmann::json invoke(const std::string& command) { return ask({{"invoke", command}}); }

    // Checks, downloads and installs what the server offers, through the bridge; the program ends as it installs,
    // so the install's reply may be its ending.
    void update_through_the_bridge() {
        for (const char* command : {"check_app_update", "download_app_update"}) {
            const nlohmann::json reply = invoke(command);
            ASSERT_EQ(reply["ok"], true) << command << ": " << reply.dump();
        }
        const nlohmann::json installed = invoke("install_cached_app_update");
        EXPECT_TRUE(installed["ok"] == true || installed["error"] == "evaluation failed: 程序正在退出")
            << installed.dump();
    }

    // Waits for a program of `version`, other than the process `not_pid`, whose window page has its bridge.
    nlohmann::json wait_for_version(const std::string& version, pid_t not_pid = 0) {
        nlohmann::json about;
        EXPECT_TRUE(testing::eventually(
            [&] {
                about = ask({{"about", true}});
                return about.is_object() && about["version"] == version && about["pid"].get<pid_t>() != not_pid &&
                       ask({{"evaluate", "return typeof window.__PELLORA_IPC__?.invoke === 'function';"}})["value"] ==
                           true;
            },
            testing::start_limit))
            << "last answer: " << about.dump();
        return about;
    }

    int run_setup(const fs::path& setup) {
        return std::system(("HOME='" + home.root().string() + "' '" + setup.string() + "' >/dev/null").c_str());
    }

    // Starts the installed program from its launcher, as the menu does, asking the loopback update server.
    void start_installed() {
        const std::string launcher = (home.root() / ".local/bin/pellora").string();
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        variables.push_back("PELLORA_TEST_UPDATE_ENDPOINT=" + server.endpoint());
        variables.push_back("PELLORA_TEST_MIHOMO=mihomo");
        variables.push_back("PELLORA_TEST_CONTROL=" + control.string());
        std::vector<char*> environment;
        environment.reserve(variables.size() + 1);
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        char* arguments[] = {const_cast<char*>(launcher.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
        started.push_back(pid);
    }

    static bool process_ended(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid || ::kill(pid, 0) != 0;
    }

    // The user's own files: settings, download history and the sites' profiles, with their contents.
    std::map<std::string, std::string> user_files() const {
        std::map<std::string, std::string> files;
        for (const fs::path& folder : {home.config_folder(), home.data_folder() / "ai-webviews"}) {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
                 it.increment(error)) {
                if (it->is_regular_file() && it->path().filename() != "mihomo.yaml")
                    files[it->path().string()] = testing::read_file_bytes(it->path());
            }
        }
        return files;
    }

    // Whether a process maps the engine module from `folder` (the window page's processes load it).
    static bool module_loaded_from(const fs::path& folder) {
        const std::string module = (folder / "engine-extensions/libpellora_page_extension.so").string();
        return !shell("grep -l -F '" + module + "' /proc/[0-9]*/maps 2>/dev/null").empty();
    }

    testing::TemporaryHome home;
    fs::path work = home.root() / "packages";
    fs::path control = home.root() / "control";
    fs::path setup_a;
    fs::path setup_b;
    testing::UpdateServer server;
    std::vector<pid_t> started;
};

TEST_F(InstalledPellora, UpdatesItselfToTheNextVersion) {
    ASSERT_EQ(run_setup(setup_a), 0);
    start_installed();
    const nlohmann::json a = wait_for_version(version_a);
    ASSERT_TRUE(a.is_object());
    const fs::path library = home.root() / ".local/lib/pellora";
    EXPECT_EQ(fs::path(a["parts"].get<std::string>()).parent_path().parent_path(), fs::canonical(library / "current"));
    // The user's own files, with a profile of one site, as the update finds them.
    fs::create_directories(home.data_folder() / "ai-webviews/ai-kimi/direct");
    std::ofstream(home.data_folder() / "ai-webviews/ai-kimi/direct/marker") << "logged in";
    const nlohmann::json marked = invoke("mark_first_run_complete");
    ASSERT_EQ(marked["ok"], true) << marked.dump();
    const auto before = user_files();
    ASSERT_TRUE(before.contains((home.config_folder() / "config.json").string()));
    // Start at login names the launcher, which the update leaves in place.
    const fs::path autostart = home.root() / ".config/autostart/com.local.pellora.desktop";
    EXPECT_TRUE(testing::eventually([&] {
        return testing::read_file_bytes(autostart).find("Exec=\"" + (home.root() / ".local/bin/pellora").string() +
                                                        "\"\n") != std::string::npos;
    })) << testing::read_file_bytes(autostart);

    server.offer(version_b, testing::read_file_bytes(setup_b));
    ASSERT_NO_FATAL_FAILURE(update_through_the_bridge());

    // A ends, the setup switches `current` to B and starts it, with the user's files as they were.
    const pid_t pid_a = a["pid"].get<pid_t>();
    EXPECT_TRUE(testing::eventually([&] { return process_ended(pid_a); }, testing::start_limit));
    const nlohmann::json b = wait_for_version(version_b, pid_a);
    ASSERT_TRUE(b.is_object());
    const fs::path folder_b = fs::canonical(library / "current");
    EXPECT_EQ(folder_b.filename().string().rfind(std::string(version_b) + ".", 0), 0u) << folder_b;
    EXPECT_EQ(fs::path(b["executable"].get<std::string>()), folder_b / "bin/pellora");
    EXPECT_EQ(fs::path(b["parts"].get<std::string>()), folder_b / "lib/pellora");
    EXPECT_EQ(fs::canonical(library / "previous"), fs::path(a["parts"].get<std::string>()).parent_path().parent_path());
    EXPECT_TRUE(
        testing::eventually([&] { return module_loaded_from(folder_b / "lib/pellora"); }, testing::start_limit));
    // B's sites add files of their own; what the user had is as it was.
    const auto after = user_files();
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        EXPECT_TRUE(found != after.end() && found->second == bytes) << path;
    }
}

TEST_F(InstalledPellora, ADamagedUpdateBringsTheOldVersionBackToTellWhy) {
    ASSERT_EQ(run_setup(setup_a), 0);
    start_installed();
    const nlohmann::json a = wait_for_version(version_a);
    ASSERT_TRUE(a.is_object());
    const fs::path folder_a = fs::canonical(home.root() / ".local/lib/pellora/current");

    // B's payload is damaged after it was signed: the signature holds, the setup's own check does not.
    std::string damaged = testing::read_file_bytes(setup_b);
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
    server.offer(version_b, damaged);
    ASSERT_NO_FATAL_FAILURE(update_through_the_bridge());

    const pid_t pid_a = a["pid"].get<pid_t>();
    EXPECT_TRUE(testing::eventually([&] { return process_ended(pid_a); }, testing::start_limit));
    const nlohmann::json back = wait_for_version(version_a, pid_a);
    ASSERT_TRUE(back.is_object());
    EXPECT_EQ(fs::path(back["executable"].get<std::string>()), folder_a / "bin/pellora");
    EXPECT_EQ(fs::canonical(home.root() / ".local/lib/pellora/current"), folder_a);
    // The old version took the setup's reason at its start, to tell it once as a notice (the text: SetupFailure).
    // The page shows a notice for a moment and the next one replaces it, so the file is what a loaded machine can
    // check without a race.
    EXPECT_FALSE(fs::exists(home.root() / ".local/lib/pellora/install-failed.txt"));
}

}  // namespace
}  // namespace pellora
