#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "downloads/download_item.h"
#include "platform/app_handle.h"
#include "platform/file_reading.h"
#include "platform/native_events.h"
#include "platform/result.h"
#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"

namespace pellora {

// A download a page asked for, parked until the user confirms or dismisses it.
struct PendingDownload {
    std::string id;
    std::string file_name;
    std::string directory;
    std::string source_label;
    std::string request_url;  // kept in memory only, never serialised
};

// {"id", "fileName", "directory", "sourceLabel"} in this order.
nlohmann::ordered_json pending_download_json(const PendingDownload& pending);

struct DownloadCompleted {
    std::uint64_t bytes = 0;
    // Where the file was put when its registered target had been taken meanwhile; empty: the registered target.
    std::filesystem::path moved_to;
};
struct DownloadFailed {
    std::string message;
};
struct DownloadCancelled {};
using DownloadOutcome = std::variant<DownloadCompleted, DownloadFailed, DownloadCancelled>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct RegisteredDownload {
    DownloadItem item;
    CancelFlag cancel_flag;
};

inline constexpr const char* DOWNLOAD_REQUESTED_EVENT = download_requested_event.data();

// At most this many page requests wait for the user's confirmation at a time.
inline constexpr std::size_t MAX_PENDING_DOWNLOADS = 5;
inline constexpr const char* DOWNLOAD_ITEM_CHANGED_EVENT = download_item_changed_event.data();

// The history is read only up to this size: 120 records with the longest paths and texts Pellora writes stay
// far below it. A larger file, or anything but a regular file, is set aside unread.
inline constexpr std::uint64_t LARGEST_HISTORY_FILE = std::uint64_t{8} * 1024 * 1024;

// The download subsystem's one application-wide state: the records (newest first, at most 120), the pending
// requests, the cancel flags of running transfers and the downloads the web views save themselves. One lock
// guards them all; it is never held while a file is written or an event is sent. Every member is safe from
// any thread.
class DownloadManager {
public:
    // Loads the history (interrupted downloads become failed and lose their partial files) and has it saved
    // (by the history writer thread) when that changed a record. A history that cannot be read whole is moved
    // aside as "<name>.bad", the records still readable are kept and saved, and load_notice() says so. Events go to
    // `app`; transfers run on `workers` and, like the hand-overs to the desktop, register with `transfers`. All three
    // must outlive the manager.
    DownloadManager(AppHandle& app, WorkerPool& workers, TransferRegistry& transfers,
                    std::filesystem::path history_path, std::filesystem::path download_dir);
    // Writes a save still waiting for the history writer before it goes.
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    const std::filesystem::path& history_path() const { return history_path_; }
    // What the user is to be told about the history found at start (set aside, unreadable); none when it was fine.
    const std::optional<std::string>& load_notice() const { return load_notice_; }
    const std::filesystem::path& download_dir() const { return download_dir_; }
    WorkerPool& workers() const { return workers_; }
    TransferRegistry& transfers() const { return transfers_; }

    // Fails, keeping nothing, while MAX_PENDING_DOWNLOADS requests already wait.
    Result<PendingDownload> queue_pending_download(const std::string& source_label, const std::string& url,
                                                   const std::string& suggested_name);
    Result<PendingDownload> take_pending_download(const std::string& id);
    // The user dismissed the request: its view's next requests are dropped until the user presses in that view.
    void discard_pending_download(const std::string& id,
                                  std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());
    // Whether a request of the view `source_label` is dropped: the user dismissed one of its requests and has not
    // pressed in the view since (`latest_press`). A later press ends the quiet.
    bool requests_quieted(const std::string& source_label,
                          std::optional<std::chrono::steady_clock::time_point> latest_press);

    Result<RegisteredDownload> register_download(const std::string& source_label, const std::string& file_name);
    void mark_download_started(const std::string& id, std::optional<std::uint64_t> total);
    void update_download_progress(const std::string& id, std::uint64_t received, std::optional<std::uint64_t> total);
    void finish_download(const std::string& id, const DownloadOutcome& outcome);
    Status signal_download_cancel(const std::string& id);
    // The next free path for a running download whose target another program took meanwhile, reserved for it
    // from now on. Error: "下载任务已结束或不存在".
    Result<std::filesystem::path> claim_next_free_target(const std::string& id);

    // A download the web view saves itself: the record starts "downloading"; the answer is its target. These two
    // come from the engine's signals on the main thread, so their history saves go to the history writer thread
    // and the window never waits for the disk.
    Result<DownloadItem> start_webview_download(const std::string& source_label, const std::string& url,
                                                const std::string& suggested_name);
    void finish_webview_download(const std::string& url, const std::optional<std::filesystem::path>& final_path,
                                 bool success);
    // Whether the record is of a file a page made itself (blob:, data:), in this run or an earlier one.
    bool is_page_made(const std::string& id);

    std::vector<DownloadItem> items();
    // Both answer the list as saved; when the save fails, the records removed come back and the error (which
    // names the file and what the user can do) is the answer.
    Result<std::vector<DownloadItem>> remove_download_record(const std::string& id);
    Result<std::vector<DownloadItem>> clear_finished_records();
    Result<std::filesystem::path> find_download_path(const std::string& id);

    // Stops every later event. Called once the event loop has ended, before the application handle goes away,
    // because transfers on their own threads may still be finishing.
    void release_app();

    // Writes the current list to the history file (flushed to the disk before it replaces the old one). Saves are
    // serialised and a save never replaces the file with a list older than the one already written. A failure
    // is the answer; saves no user's request waits for (a download finishing) tell the page with a notice
    // instead, once until a save works again. Blocks for the disk: never called on the main thread.
    Status save_download_history();
    // Has the history writer thread save the list soon, and returns at once.
    void save_download_history_later();

private:
    struct RunningDownload {
        CancelFlag flag;
        std::filesystem::path path;
    };

    void emit(std::string_view event, const nlohmann::json& payload);
    void emit_download_item_changed(const DownloadItem& item);
    // Paths no new download may take (records, running transfers, engine saves). Under the lock.
    std::vector<std::filesystem::path> reserved_paths_locked() const;
    void push_record_locked(DownloadItem item);
    // Reads the history into the records; true when it was set aside and the records kept are to be saved.
    bool load_history();
    // save_download_history for a save nobody's reply carries: a failure becomes a notice.
    void save_download_history_telling();
    // Puts records a failed save would have dropped back where they were (those still missing).
    void restore_records(const std::vector<std::pair<std::size_t, DownloadItem>>& removed);
    enum class Save { No, Now, Later };
    template <class Change>
    void change_record(const std::string& id, Change&& change, Save save);

    std::shared_mutex app_mutex_;
    AppHandle* app_;  // none once released
    WorkerPool& workers_;
    TransferRegistry& transfers_;
    const std::filesystem::path history_path_;
    const std::filesystem::path download_dir_;

    std::mutex inner_;
    std::vector<DownloadItem> records_;
    std::map<std::string, RunningDownload> cancel_flags_;
    std::map<std::string, std::deque<std::string>> webview_downloads_;
    std::map<std::string, std::filesystem::path> webview_targets_;
    std::map<std::string, PendingDownload> pending_;
    std::map<std::string, std::chrono::steady_clock::time_point> dismissed_at_;  // by source label
    std::uint64_t list_generation_ = 0;  // raised with every copy taken for a save

    std::mutex save_mutex_;
    std::uint64_t written_generation_ = 0;
    std::string last_failure_told_;  // under save_mutex_; empty once a save works

    std::optional<std::string> load_notice_;

    // The history writer: one thread, started at the first later save, joined when the manager goes.
    void write_saves_asked_for();
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool save_asked_ = false;
    bool writer_stopping_ = false;
    std::thread writer_;
};

// The program's manager: the history beside config.json, downloads into the XDG Downloads folder (else
// "Downloads" in the data folder).
std::shared_ptr<DownloadManager> create_download_manager(AppHandle& app, WorkerPool& workers,
                                                         TransferRegistry& transfers);

// How an open or reveal ended: nothing or its error text. Called once: at once for a refusal of ours, later on
// the main loop with the desktop's answer. Nothing waits for that answer.
using DownloadFileActionDone = std::function<void(Status)>;

inline constexpr const char* PAGE_MADE_LAUNCHER_TEXT = "网页生成的可执行文件不会直接打开，请在文件夹中查看";

// Whether the record's file may be opened: not one a page made itself that is a launcher, script or program.
// Reads the file's first bytes.
bool may_open_downloaded_file(DownloadManager& manager, const std::string& id);

// Opens the record's file with its default application. Errors: "下载记录不存在", "文件已被移动或删除",
// PAGE_MADE_LAUNCHER_TEXT for a launcher or program a page made itself (never opened: only shown in its folder),
// or the system's text.
void open_downloaded_file(DownloadManager& manager, const std::string& id, DownloadFileActionDone done);
// Shows the record's file in the file manager (its folder when that is all that can be shown). Errors:
// "下载记录不存在", "保存目录不存在", or the system's text.
void reveal_download_folder(DownloadManager& manager, const std::string& id, DownloadFileActionDone done);

}  // namespace pellora
