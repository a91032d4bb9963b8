#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "ai_webviews/page_recovery.h"
#include "app/web_assets.h"
#include "mihomo/core_restarts.h"
#include "mihomo/subscription_addresses.h"
#include "platform/desktop.h"
#include "rules/restart_budget.h"
#include "rules/user_gestures.h"
#include "shell/shell_page_recovery.h"

namespace pellora {

// The updater's settings: the program's are compiled in; tests build their own.
struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;
    std::string install_mode = "passive";
    std::string ca_file;  // a CA bundle trusted for update traffic; empty: the system's CA store only
    // False when the program lies where its user cannot write (a system package): it leaves updates to the
    // package manager.
    bool installs_itself = true;
};

// Everything the program is built with and never changes while it runs: identity, the main window's definition,
// the side executable of the proxy core, the servers it asks, the window icon and the web UI's files.
struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowDefinition main_window;
    std::string proxy_core_executable;  // name in the program's parts folder (tests: a full path)
    // The engine modules loaded into the window page's processes: the parts folder's own (tests: the build's).
    std::filesystem::path engine_module_folder;
    UpdaterSettings updater;
    SubscriptionAddresses subscriptions;
    // Empty: the seven sites' own addresses. Tests serve every site from one loopback origin instead, and the web
    // UI learns it from the page it is served.
    std::string site_origin;
    std::span<const unsigned char> icon_rgba;
    int icon_size = 0;
    AssetTable assets;
    // How long a site view's load may wait for its first answer (tests of failing loads wait less).
    std::chrono::seconds page_answer_limit = DEFAULT_PAGE_ANSWER_LIMIT;
    // How long a hidden site view's page may not answer before its process is ended (tests wait less).
    std::chrono::seconds hidden_page_answer_limit = DEFAULT_HIDDEN_ANSWER_LIMIT;
    // How busy a hidden site view's page may keep the processor before its process is ended (tests wait less).
    CpuBound hidden_page_cpu_bound = DEFAULT_HIDDEN_CPU_BOUND;
    // How often a site's page and the window's own page load again by themselves after their process ended.
    RestartLimits page_restarts = PAGE_RESTART_LIMITS;
    RestartLimits shell_page_restarts = SHELL_PAGE_RESTART_LIMITS;
    // How long the window's own page may stay unanswering past the engine's notice (tests of a hung page wait less).
    std::chrono::seconds shell_page_hang_limit = DEFAULT_SHELL_PAGE_HANG_LIMIT;
    // How long a user's press lets a page start what needs one (tests of late uses wait less).
    std::chrono::steady_clock::duration press_lifetime = UserGestures::default_press_lifetime;
    // When a guarded confirmation of the web UI counts a press (tests of the dialogs wait less).
    ConfirmGuard confirm_guard;
    // How a core that ended unasked is started again (tests of crash loops pause less).
    CoreRestartOptions core_restarts;
};

GeneratedContext build_generated_context(AssetTable assets);

// Builds the context on a dedicated thread with an 8 MiB stack and joins it; a failure there ends the process
// with exit code 101.
GeneratedContext build_context_on_thread(AssetTable assets);

// The compiled-in 32 x 32 RGBA window icon (linked from pellora_web_assets).
std::span<const unsigned char> compiled_window_icon();

}  // namespace pellora
