/*
 * Turns the callback-driven open and reveal into blocking calls. wait_for_hand_over builds a
 * promise, gives the start function a callback that fulfils it, and waits on the future for up to
 * 30 s.
 */
#include "downloads/download_hand_over.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace pellora {
namespace {

// The desktop answers within its own time-outs; this is only the backstop for one that never does.
constexpr auto HAND_OVER_DEADLINE = std::chrono::seconds(30);

Status wait_for_hand_over(const std::function<void(DownloadFileActionDone)>& start) {
    // Shared so the callback keeps the promise alive even when it fires after the wait gave up and
    // returned.
    auto answer = std::make_shared<std::promise<Status>>();
    auto answered = answer->get_future();
    start([answer](Status status) { answer->set_value(std::move(status)); });
    // Times out with the Chinese text; otherwise the desktop's status is passed on unchanged.
    if (answered.wait_for(HAND_OVER_DEADLINE) != std::future_status::ready) return Error{"桌面没有回应，请稍后再试"};
    return answered.get();
}

}  // namespace

Status open_downloaded_file_and_wait(DownloadManager& manager, const std::string& id) {
    return wait_for_hand_over([&](DownloadFileActionDone done) { open_downloaded_file(manager, id, std::move(done)); });
}

Status reveal_download_folder_and_wait(DownloadManager& manager, const std::string& id) {
    return wait_for_hand_over(
        [&](DownloadFileActionDone done) { reveal_download_folder(manager, id, std::move(done)); });
}

}  // namespace pellora
