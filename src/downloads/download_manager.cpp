/*
 * Keeps the download records (newest first, capped at MAX_DOWNLOAD_RECORDS), the page requests
 * waiting for confirmation, the cancel flags of running transfers and the targets of saves the web
 * view makes itself, all guarded by inner_. Each change is made under that lock, and the list is
 * then copied and written to the history file outside it. The write happens either at once or
 * through one writer thread that save_download_history_later starts and the destructor joins. A
 * generation counter stops a late save from replacing a newer file. Events go through emit, which
 * does nothing after release_app.
 */
#include "downloads/download_manager.h"

#include <algorithm>
#include <iostream>

#include "downloads/download_naming.h"
#include "downloads/launcher_files.h"
#include "platform/atomic_file.h"
#include "platform/desktop_open.h"
#include "platform/file_reading.h"
#include "platform/user_folders.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// Joined onto the data folder by create_download_manager.
constexpr const char* HISTORY_FILE_NAME = "download-history.json";
// Used for a private temporary folder only when no roaming data folder is found.
constexpr const char* PRIVATE_FALLBACK_FOLDER = "Pellora";

// Creates the folder and any missing parents; a folder that already exists is no error.
Status create_download_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{system_error_text(error.value())};
    return {};
}

// Every path stored in a record or sent to the page passes through valid_utf8_text here.
std::string path_text(const std::filesystem::path& path) { return valid_utf8_text(path.string()); }

}  // namespace

// request_url is not written into the object.
nlohmann::ordered_json pending_download_json(const PendingDownload& pending) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = pending.id;
    json["fileName"] = pending.file_name;
    json["directory"] = pending.directory;
    json["sourceLabel"] = pending.source_label;
    return json;
}

DownloadManager::DownloadManager(AppHandle& app, WorkerPool& workers, TransferRegistry& transfers,
                                 std::filesystem::path history_path, std::filesystem::path download_dir)
    : app_(&app),
      workers_(workers),
      transfers_(transfers),
      history_path_(std::move(history_path)),
      download_dir_(std::move(download_dir)) {
    // True when the file was set aside; records turned into failures below also set it.
    bool changed = load_history();
    // The file may hold more than the cap; since records are newest first, the oldest go.
    if (records_.size() > MAX_DOWNLOAD_RECORDS) records_.resize(MAX_DOWNLOAD_RECORDS);
    const std::uint64_t now = now_ms();
    for (auto& item : records_) {
        // A record still unfinished at start belonged to a transfer of an earlier run.
        if (is_finished(item.status)) continue;
        item.status = DownloadStatus::Failed;
        item.completed_at = now;
        item.error = INTERRUPTED_TEXT;
        // Nothing can finish that transfer any more, so its partial file would only take space.
        std::error_code ignored;
        // The error_code form makes a missing part file no error.
        std::filesystem::remove(part_file_path(item.path), ignored);
        changed = true;
    }
    // The manager is made on the main thread at start-up, which must not wait for the disk.
    if (changed) save_download_history_later();
}

// Missing file: no records and nothing to save. Read failure: a notice, and the file stays. A
// whole parse: all records. A partial parse, or a file refused unread, is set aside, and a true
// answer makes the constructor save what was kept. A folder at the path gets only a notice.
bool DownloadManager::load_history() {
    BoundedRead read = read_bounded_file(history_path_, LARGEST_HISTORY_FILE);
    // The prefix of every notice below.
    const std::string file = "下载记录文件 " + history_path_.string();
    if (read.state == FileReadState::Missing) return false;
    if (read.state == FileReadState::Failed) {
        load_notice_ =
            file + " 无法读取（" + read.error + "），本次不显示以前的下载记录。请检查它的权限后重新启动 Pellora。";
        return false;
    }
    std::string what;
    if (read.ok()) {
        HistoryReading reading = read_history_records(read.bytes);
        if (reading.complete) {
            records_ = std::move(reading.items);
            return false;
        }
        // With 3 of 5 records readable this reads "…其余 3 条记录已保留。"; with none readable, "已损坏".
        what = reading.items.empty()
                   ? file + " 已损坏，无法读取。"
                   : file + " 有部分记录损坏，其余 " + std::to_string(reading.items.size()) + " 条记录已保留。";
        records_ = std::move(reading.items);
    } else if (is_folder_itself(history_path_)) {
        load_notice_ = file + " 的位置被一个文件夹占用，下载记录无法保存。请移走这个文件夹后重新启动 Pellora。";
        return false;
    } else {
        // Other read states, such as a file over LARGEST_HISTORY_FILE, are set aside without being
        // read.
        what = file + " " + file_read_state_text(read, LARGEST_HISTORY_FILE) + "，没有读取它。";
    }
    // Moved aside rather than overwritten: the user may still want what it holds. The records kept are saved
    // in its place by the constructor.
    if (Status moved = set_aside_damaged_file(history_path_); !moved) {
        // Returns false so no save replaces the file that could not be moved; the readable records
        // stay in memory.
        load_notice_ = what + "\n移走它失败：" + moved.error();
        return false;
    }
    load_notice_ = what + "\n原文件已移到 " + set_aside_path(history_path_).string() + "。";
    return true;
}

// Copies the list and takes a generation under inner_, builds the text with no lock held, then
// writes under save_mutex_. Example: save A copies at generation 5 and save B at 6; B writes first
// and records 6, so A finds 5 < 6 and returns success without writing.
Status DownloadManager::save_download_history() {
    std::vector<DownloadItem> copy;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(inner_);
        copy = records_;
        generation = ++list_generation_;
    }
    // Built before save_mutex_ is taken, so one save's serialising does not hold up another.
    std::string text = history_file_text(copy);
    std::lock_guard saving(save_mutex_);
    // A save that took its copy before one already written would bring back an older list; the newer one holds
    // this one's change.
    if (generation < written_generation_) return {};
    Status written = [&]() -> Status {
        // Made when missing; an existing folder is left as it is, so a failure names the file itself.
        if (history_path_.has_parent_path() && !is_folder_itself(history_path_.parent_path())) {
            RETURN_IF_ERROR(create_private_folder(history_path_.parent_path()));
        }
        // Mode 0600 leaves the file readable and writable by its owner only.
        return write_file_atomically(history_path_, text, ".part", 0600);
    }();
    if (!written) {
        // Every failure also goes to standard error, even one the caller reports.
        std::cerr << "保存下载记录失败：" << written.error() << std::endl;
        return Error{"下载记录未能保存。" + written.error()};
    }
    written_generation_ = generation;
    // Cleared so the next failure, even with the same text, is told again.
    last_failure_told_.clear();
    return {};
}

// Example: a full disk fails three saves in a row with the same text; only the first sends a
// notice. After one save works, the next failure is told again.
void DownloadManager::save_download_history_telling() {
    Status saved = save_download_history();
    if (saved) return;
    {
        std::lock_guard saving(save_mutex_);
        // One notice for a run of failures alike: a full disk fails every save until the user acts.
        if (last_failure_told_ == saved.error()) return;
        last_failure_told_ = saved.error();
    }
    // Sent after save_mutex_ is released.
    emit(user_notice_event, {{"message", saved.error()}});
}

// Puts each entry back at its old index, clamped to the current size, unless a record with its id
// is present again. Entries arrive in ascending index order, so inserting them in turn rebuilds
// the order. Example: A B C D with (1,B) and (3,D) taken leaves A C; B goes in at 1, giving A B C,
// and D at min(3,3)=3, giving A B C D.
void DownloadManager::restore_records(const std::vector<std::pair<std::size_t, DownloadItem>>& removed) {
    std::lock_guard lock(inner_);
    for (const auto& entry : removed) {
        const std::string& id = entry.second.id;
        const bool present =
            std::any_of(records_.begin(), records_.end(), [&](const DownloadItem& record) { return record.id == id; });
        if (present) continue;
        const std::size_t position = std::min(entry.first, records_.size());
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(position), entry.second);
    }
    // Records pushed while the save ran may push the list past the cap again; the oldest are
    // dropped.
    if (records_.size() > MAX_DOWNLOAD_RECORDS) records_.resize(MAX_DOWNLOAD_RECORDS);
}

// The writer checks save_asked_ before writer_stopping_, so a save still waiting is written before
// the join returns.
DownloadManager::~DownloadManager() {
    {
        std::lock_guard lock(writer_mutex_);
        writer_stopping_ = true;
    }
    writer_wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

// Several requests made before the writer wakes merge into one save, since that save copies the
// list as it then is.
void DownloadManager::save_download_history_later() {
    {
        std::lock_guard lock(writer_mutex_);
        save_asked_ = true;
        // Started at the first request only; the thread stays joinable until the destructor joins
        // it.
        if (!writer_.joinable()) writer_ = std::thread([this] { write_saves_asked_for(); });
    }
    writer_wake_.notify_all();
}

void DownloadManager::write_saves_asked_for() {
    std::unique_lock lock(writer_mutex_);
    for (;;) {
        writer_wake_.wait(lock, [this] { return save_asked_ || writer_stopping_; });
        // With both flags set the save runs first; the loop ends only when no save is waiting.
        if (!save_asked_) return;
        save_asked_ = false;
        // Every change asked for so far is in the list this save copies.
        lock.unlock();
        // The lock is released during the write, so new requests can set save_asked_ and cause
        // another round.
        save_download_history_telling();
        lock.lock();
    }
}

// The unique lock waits for any emit in progress, so no event reaches the handle once this
// returns.
void DownloadManager::release_app() {
    std::unique_lock lock(app_mutex_);
    app_ = nullptr;
}

// The shared lock lets emits from several threads run together while still keeping release_app
// out.
void DownloadManager::emit(std::string_view event, const nlohmann::json& payload) {
    std::shared_lock lock(app_mutex_);
    if (app_ != nullptr) app_->emit(event, payload);
}

void DownloadManager::emit_download_item_changed(const DownloadItem& item) {
    emit(DOWNLOAD_ITEM_CHANGED_EVENT, nlohmann::json(download_item_json(item)));
}

// A running transfer's own path is listed too, since claim_next_free_target can move it away from
// its record's path.
std::vector<std::filesystem::path> DownloadManager::reserved_paths_locked() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(records_.size() + cancel_flags_.size() + webview_targets_.size());
    // A download that failed or was cancelled left no file at its target: its name is free for the retry.
    for (const auto& item : records_)
        if (item.status != DownloadStatus::Failed && item.status != DownloadStatus::Cancelled)
            paths.emplace_back(item.path);
    for (const auto& [id, running] : cancel_flags_) paths.push_back(running.path);
    for (const auto& [id, target] : webview_targets_) paths.push_back(target);
    return paths;
}

// Inserted at the front to keep newest first; the cap drops from the end, the oldest.
void DownloadManager::push_record_locked(DownloadItem item) {
    records_.insert(records_.begin(), std::move(item));
    if (records_.size() > MAX_DOWNLOAD_RECORDS) records_.resize(MAX_DOWNLOAD_RECORDS);
}

// The folder is made first so the directory shown in the dialog exists. When MAX_PENDING_DOWNLOADS
// requests already wait, nothing is stored or sent, though an id has been drawn.
Result<PendingDownload> DownloadManager::queue_pending_download(const std::string& source_label, const std::string& url,
                                                                const std::string& suggested_name) {
    RETURN_IF_ERROR(create_download_folder(download_dir_));
    PendingDownload pending{next_download_id(), sanitize_file_name(suggested_name), path_text(download_dir_),
                            source_label, url};
    {
        std::lock_guard lock(inner_);
        // Each waiting request is a dialog the user must answer; a page that asks for more gets no more.
        if (pending_.size() >= MAX_PENDING_DOWNLOADS)
            return Error{"已有 " + std::to_string(MAX_PENDING_DOWNLOADS) + " 个下载在等待确认"};
        pending_[pending.id] = pending;
    }
    // Sent after the lock is released.
    emit(DOWNLOAD_REQUESTED_EVENT, nlohmann::json(pending_download_json(pending)));
    return pending;
}

// The request is removed, so it can be taken only once; a second take with the same id answers the
// error.
Result<PendingDownload> DownloadManager::take_pending_download(const std::string& id) {
    std::lock_guard lock(inner_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return Error{"下载请求已处理或不存在"};
    PendingDownload pending = std::move(found->second);
    pending_.erase(found);
    return pending;
}

// An unknown id does nothing and quiets nothing. A later dismissal in the same view replaces the
// earlier time.
void DownloadManager::discard_pending_download(const std::string& id, std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(inner_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    dismissed_at_[found->second.source_label] = when;
    pending_.erase(found);
}

// Example: dismissed at t=10; a latest press at t=8 still quiets, and no press at all quiets too.
// A press at t=12 ends the quiet, so later calls answer false until the next dismissal.
bool DownloadManager::requests_quieted(const std::string& source_label,
                                       std::optional<std::chrono::steady_clock::time_point> latest_press) {
    std::lock_guard lock(inner_);
    auto found = dismissed_at_.find(source_label);
    if (found == dismissed_at_.end()) return false;
    if (latest_press && *latest_press > found->second) {
        dismissed_at_.erase(found);
        return false;
    }
    return true;
}

// The path is chosen and the record pushed under one lock, so two registrations can never pick the
// same name. The flag is shared with the caller and set by signal_download_cancel.
Result<RegisteredDownload> DownloadManager::register_download(const std::string& source_label,
                                                              const std::string& file_name) {
    RETURN_IF_ERROR(create_download_folder(download_dir_));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    DownloadItem item;
    {
        std::lock_guard lock(inner_);
        std::filesystem::path path =
            unique_target_path(download_dir_, sanitize_file_name(file_name), reserved_paths_locked());
        item = new_download_item(source_label, path);
        cancel_flags_[item.id] = RunningDownload{flag, path};
        push_record_locked(item);
    }
    // The download itself goes on: its file does not depend on the history, and the notice says what failed.
    save_download_history_telling();
    // The event follows the save attempt, whether that save worked or not.
    emit_download_item_changed(item);
    return RegisteredDownload{item, flag};
}

// Changes the first record with the id under the lock and keeps a copy, then saves as asked and
// sends the copy outside the lock. An id no longer in the list (removed, or dropped by the cap)
// leads to no save and no event.
template <class Change>
void DownloadManager::change_record(const std::string& id, Change&& change, Save save) {
    std::optional<DownloadItem> changed;
    {
        std::lock_guard lock(inner_);
        for (auto& item : records_) {
            if (item.id != id) continue;
            change(item);
            changed = item;
            break;
        }
    }
    if (!changed) return;
    if (save == Save::Now) save_download_history_telling();
    if (save == Save::Later) save_download_history_later();
    emit_download_item_changed(*changed);
}

// Not saved: only registration and the finish write the history for a transfer.
void DownloadManager::mark_download_started(const std::string& id, std::optional<std::uint64_t> total) {
    change_record(
        id,
        [&](DownloadItem& item) {
            item.status = DownloadStatus::Downloading;
            item.total_bytes = total;
            item.error.reset();
        },
        Save::No);
}

// Progress is not saved; it changes too often for a write each time.
void DownloadManager::update_download_progress(const std::string& id, std::uint64_t received,
                                               std::optional<std::uint64_t> total) {
    change_record(
        id,
        [&](DownloadItem& item) {
            item.status = DownloadStatus::Downloading;
            item.received_bytes = received;
            item.total_bytes = total;
        },
        Save::No);
}

// The cancel flag goes first, so a later cancel answers an error and the running path is no longer
// reserved through cancel_flags_. Save::Now blocks for the disk.
void DownloadManager::finish_download(const std::string& id, const DownloadOutcome& outcome) {
    {
        std::lock_guard lock(inner_);
        cancel_flags_.erase(id);
    }
    change_record(
        id,
        [&](DownloadItem& item) {
            if (const auto* completed = std::get_if<DownloadCompleted>(&outcome)) {
                // Empty moved_to keeps the registered path and name.
                if (!completed->moved_to.empty()) {
                    item.path = path_text(completed->moved_to);
                    item.file_name = valid_utf8_text(completed->moved_to.filename().string());
                }
                item.status = DownloadStatus::Completed;
                item.received_bytes = completed->bytes;
                item.total_bytes = completed->bytes;
                item.error.reset();
            } else if (const auto* failed = std::get_if<DownloadFailed>(&outcome)) {
                item.status = DownloadStatus::Failed;
                item.error = failed->message;
            } else {
                item.status = DownloadStatus::Cancelled;
                item.error.reset();
            }
            // Set for every outcome, cancelled included.
            item.completed_at = now_ms();
        },
        Save::Now);
}

// Only sets the shared flag; the record changes when finish_download is called.
Status DownloadManager::signal_download_cancel(const std::string& id) {
    std::lock_guard lock(inner_);
    auto found = cancel_flags_.find(id);
    if (found == cancel_flags_.end()) return Error{"下载任务已结束或不存在"};
    found->second.flag->store(true);
    return {};
}

Result<std::filesystem::path> DownloadManager::claim_next_free_target(const std::string& id) {
    std::lock_guard lock(inner_);
    auto running = cancel_flags_.find(id);
    if (running == cancel_flags_.end()) return Error{"下载任务已结束或不存在"};
    // Numbered from the name the record was registered with; the taken target exists on disk now, so the naming
    // rule passes over it by itself.
    std::string name = valid_utf8_text(running->second.path.filename().string());
    for (const auto& item : records_) {
        if (item.id == id) name = item.file_name;
    }
    // The new path is stored on the running entry, so later reservations pass over it. The
    // record's own path changes only when finish_download gets moved_to.
    std::filesystem::path path = unique_target_path(download_dir_, name, reserved_paths_locked());
    running->second.path = path;
    return path;
}

// Keyed by URL with a queue of ids, so several saves of one URL finish in the order they started.
Result<DownloadItem> DownloadManager::start_webview_download(const std::string& source_label, const std::string& url,
                                                             const std::string& suggested_name) {
    RETURN_IF_ERROR(create_download_folder(download_dir_));
    DownloadItem item;
    {
        std::lock_guard lock(inner_);
        std::filesystem::path path =
            unique_target_path(download_dir_, sanitize_file_name(suggested_name), reserved_paths_locked());
        item = new_download_item(source_label, path);
        item.status = DownloadStatus::Downloading;
        item.page_made = true;
        webview_downloads_[url].push_back(item.id);
        webview_targets_[item.id] = path;
        push_record_locked(item);
    }
    save_download_history_later();
    emit_download_item_changed(item);
    return item;
}

// An unknown URL is ignored. Its target leaves webview_targets_, though the record's path still
// reserves it unless the save failed.
void DownloadManager::finish_webview_download(const std::string& url,
                                              const std::optional<std::filesystem::path>& final_path, bool success) {
    std::string id;
    {
        std::lock_guard lock(inner_);
        auto found = webview_downloads_.find(url);
        if (found == webview_downloads_.end()) return;
        id = found->second.front();
        found->second.pop_front();
        if (found->second.empty()) webview_downloads_.erase(found);
        webview_targets_.erase(id);
    }
    change_record(
        id,
        [&](DownloadItem& item) {
            if (final_path) {
                item.path = path_text(*final_path);
                std::string name = final_path->filename().string();
                // The name is replaced only when non-empty and valid UTF-8; otherwise the earlier
                // name stays.
                if (!name.empty() && is_valid_utf8(name)) item.file_name = name;
            }
            item.completed_at = now_ms();
            if (success) {
                // The size is read from the disk; a file that cannot be measured counts as 0
                // bytes.
                const std::uint64_t size = file_size_of(item.path).value_or(0);
                item.status = DownloadStatus::Completed;
                item.received_bytes = size;
                item.total_bytes = size;
                item.error.reset();
            } else {
                item.status = DownloadStatus::Failed;
                item.error = "网页生成文件保存失败";
            }
        },
        Save::Later);
}

// False for an unknown id. page_made is part of the stored record, so it holds across runs.
bool DownloadManager::is_page_made(const std::string& id) {
    std::lock_guard lock(inner_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const DownloadItem& item) { return item.id == id && item.page_made; });
}

// A copy, so the caller may read it without the lock.
std::vector<DownloadItem> DownloadManager::items() {
    std::lock_guard lock(inner_);
    return records_;
}

namespace {

// Takes the records `removed` picks out of `records`, with the places they held.
template <class Picks>
std::vector<std::pair<std::size_t, DownloadItem>> take_records(std::vector<DownloadItem>& records, Picks removed) {
    std::vector<std::pair<std::size_t, DownloadItem>> taken;
    std::vector<DownloadItem> kept;
    kept.reserve(records.size());
    // Taken entries keep ascending indexes, the order restore_records depends on.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (removed(records[i]))
            taken.emplace_back(i, std::move(records[i]));
        else
            kept.push_back(std::move(records[i]));
    }
    records = std::move(kept);
    return taken;
}

}  // namespace

// A running download is refused. An unknown id removes nothing, but the list is still saved and
// answered.
Result<std::vector<DownloadItem>> DownloadManager::remove_download_record(const std::string& id) {
    std::vector<std::pair<std::size_t, DownloadItem>> removed;
    {
        std::lock_guard lock(inner_);
        if (cancel_flags_.contains(id)) return Error{"请先取消正在进行的下载"};
        removed = take_records(records_, [&](const DownloadItem& item) { return item.id == id; });
    }
    if (Status saved = save_download_history(); !saved) {
        // The list shown stays the one on the disk: the record is still there after a restart.
        restore_records(removed);
        return std::move(saved).take_error();
    }
    // Read again, so records added meanwhile are included.
    return items();
}

Result<std::vector<DownloadItem>> DownloadManager::clear_finished_records() {
    std::vector<std::pair<std::size_t, DownloadItem>> removed;
    {
        std::lock_guard lock(inner_);
        // Only finished records go; running and waiting ones stay.
        removed = take_records(records_, [](const DownloadItem& item) { return is_finished(item.status); });
    }
    if (Status saved = save_download_history(); !saved) {
        restore_records(removed);
        return std::move(saved).take_error();
    }
    return items();
}

// The path of the first record with the id, as stored.
Result<std::filesystem::path> DownloadManager::find_download_path(const std::string& id) {
    std::lock_guard lock(inner_);
    for (const auto& item : records_) {
        if (item.id == id) return std::filesystem::path(item.path);
    }
    return Error{"下载记录不存在"};
}

// If neither a roaming nor a temporary folder is found, data_folder stays empty and the history
// path is the bare file name.
std::shared_ptr<DownloadManager> create_download_manager(AppHandle& app, WorkerPool& workers,
                                                         TransferRegistry& transfers) {
    std::filesystem::path data_folder;
    if (auto roaming = roaming_app_data_folder()) {
        data_folder = *roaming;
    } else if (auto temporary = private_temp_folder(PRIVATE_FALLBACK_FOLDER)) {
        data_folder = temporary.value();
    }
    std::filesystem::path download_dir;
    if (auto downloads = user_downloads_folder())
        download_dir = *downloads;
    else
        download_dir = data_folder / "Downloads";
    return std::make_shared<DownloadManager>(app, workers, transfers, data_folder / HISTORY_FILE_NAME, download_dir);
}

// Records not made by a page are always allowed, and so is an unknown id, since is_page_made
// answers false for it.
bool may_open_downloaded_file(DownloadManager& manager, const std::string& id) {
    if (!manager.is_page_made(id)) return true;
    auto path = manager.find_download_path(id);
    return path && !is_launcher_file(path.value());
}

// The checks run in order (record, a regular file, launcher), and done is called exactly once on
// each path.
void open_downloaded_file(DownloadManager& manager, const std::string& id, DownloadFileActionDone done) {
    auto path = manager.find_download_path(id);
    if (!path) return done(std::move(path).take_error());
    std::error_code error;
    if (!std::filesystem::is_regular_file(path.value(), error)) return done(Error{"文件已被移动或删除"});
    // A page can make a file it names as it likes; the desktop would run a launcher or script rather than show it.
    if (!may_open_downloaded_file(manager, id)) return done(Error{PAGE_MADE_LAUNCHER_TEXT});
    // On failure the system's text gets a hint to open the folder instead.
    open_with_default_application(manager.transfers(), path.value(), [done = std::move(done)](const Status& opened) {
        if (opened) return done({});
        done(Error{opened.error() + "，可以打开所在文件夹，从那里选择程序打开它"});
    });
}

void reveal_download_folder(DownloadManager& manager, const std::string& id, DownloadFileActionDone done) {
    auto path = manager.find_download_path(id);
    if (!path) return done(std::move(path).take_error());
    // A recorded path with no folder part gives an empty folder, refused below.
    std::filesystem::path folder = path->parent_path();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return done(Error{"保存目录不存在"});
    // Both the file and its folder are passed, so the folder can be shown when the file cannot.
    show_in_file_manager(manager.transfers(), path.value(), folder,
                         [done = std::move(done), folder](const Status& shown) {
                             if (shown) return done({});
                             done(Error{shown.error() + "。文件保存在 " + folder.string()});
                         });
}

}  // namespace pellora
