/*
 * Makes a unique directory under the system temp folder, points HOME and the XDG config, data and
 * cache variables into it, and deletes it with everything in it on destruction. The variables
 * still point there afterwards.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pellora::testing {

// A fresh HOME with its own XDG folders for one test; removed again at the end.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellora-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the pattern in place and creates the directory.
        root_ = ::mkdtemp(pattern.data());
        set("HOME", root_);
        set("XDG_CONFIG_HOME", root_ / ".config");
        set("XDG_DATA_HOME", root_ / ".local/share");
        set("XDG_CACHE_HOME", root_ / ".cache");
        // Only the config folder is created here; the data and cache folders are left absent.
        std::filesystem::create_directories(root_ / ".config");
    }
    ~TemporaryHome() {
        std::error_code ignored;
        // The error_code form keeps removal failures from throwing out of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_folder() const { return root_ / ".config/com.local.pellora"; }
    std::filesystem::path data_folder() const { return root_ / ".local/share/com.local.pellora"; }

private:
    static void set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }
    std::filesystem::path root_;
};

}  // namespace pellora::testing
