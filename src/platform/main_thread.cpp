#include "platform/main_thread.h"

#include <glib.h>
#include <thread>

namespace pellora {
namespace {

std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    delete work;
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

void run_pending_main_work() {
    // Bounded, since the engine keeps scheduling work of its own.
    for (int round = 0; round < 1000 && g_main_context_pending(nullptr); ++round) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace pellora
