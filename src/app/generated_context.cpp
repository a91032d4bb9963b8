/*
 * Assembles the program's fixed context from compiled-in build settings, the program's folder
 * layout and the given asset table. build_context_on_thread runs the same build on a separate
 * thread with a larger stack and joins it before returning. Callers therefore get the same result
 * as a direct call, except that the process aborts when the thread cannot start and exits when the
 * build throws.
 */
#include "app/generated_context.h"

#include <pthread.h>

#include <cstring>
#include <iostream>

#include "build_config.h"
#include "platform/program_layout.h"

namespace pellora {

GeneratedContext build_generated_context(AssetTable assets) {
    GeneratedContext context;
    context.product_name = build_config::product_name;
    context.version = build_config::version;
    context.identifier = build_config::identifier;
    context.main_window = WindowDefinition{
        .label = "main",
        .title = "Pellora",
        .url = "index.html",
        .width = 430,
        .height = 800,
        .min_width = 340,
        .min_height = 520,
        .decorations = false,
        .transparent = true,
        .drag_drop_enabled = false,
    };
    context.proxy_core_executable = "mihomo";
    context.engine_module_folder = own_program_parts_folder() / ENGINE_MODULE_FOLDER_NAME;
    // installs_itself follows whether the program's own folder is writable.
    context.updater = UpdaterSettings{build_config::update_endpoint, build_config::update_pubkey, "passive", "",
                                      own_program_folder_writable()};
    context.subscriptions = SubscriptionAddresses{build_config::bootstrap_url, build_config::default_subscription_url};
    context.icon_rgba = compiled_window_icon();
    // The size is 32 only for exactly 32 * 32 * 4 = 4096 bytes of RGBA; an icon of any other
    // length gives 0.
    context.icon_size = context.icon_rgba.size() == std::size_t{32} * 32 * 4 ? 32 : 0;
    context.assets = assets;
    return context;
}

GeneratedContext build_context_on_thread(AssetTable assets) {
    struct Job {
        AssetTable assets;
        GeneratedContext context;
        bool failed = false;
    } job{assets, {}, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{8} * 1024 * 1024);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        +[](void* data) -> void* {
            auto* started = static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), "create-context");
            // Any exception stays on this thread and is reported through failed, so the joining
            // thread decides how the process ends.
            try {
                started->context = build_generated_context(started->assets);
            } catch (...) {
                started->failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number rather than setting errno, hence strerror(created).
    if (created != 0) {
        std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(created) << std::endl;
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::cerr << "the generated context panicked during creation" << std::endl;
        std::exit(101);
    }
    return std::move(job.context);
}

}  // namespace pellora
