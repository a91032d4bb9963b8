#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pellora {

// Notices that can arise before the page listens (a file set aside at start): they wait until the page takes
// them, and from then on go to the page at once. Every member is safe from any thread.
class StartupNotices {
public:
    // `send` hands one text to the page as a notice event.
    explicit StartupNotices(std::function<void(const std::string&)> send) : send_(std::move(send)) {}

    void tell(const std::string& text);
    // What waited, oldest first; every later notice is sent as it comes. The page listens before it takes, so
    // nothing is lost between the two and nothing comes twice.
    std::vector<std::string> take();

private:
    std::function<void(const std::string&)> send_;
    std::mutex lock_;
    std::vector<std::string> waiting_;
    bool taken_ = false;
};

}  // namespace pellora
