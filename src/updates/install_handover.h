#pragma once

#include <memory>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

// What must let go of the program before an installer runs: the AI pages and the proxy core. The update service
// reaches them only through this, so it depends on neither the page views nor the core's manager.
class InstallHandover {
public:
    // The core stopped for an install. While this lives no proxy operation runs, so none starts the core again.
    class StoppedCore {
    public:
        virtual ~StoppedCore() = default;
        // The installer runs: proxy operations end for good, and the core stays stopped until the program ends.
        virtual void keep_stopped() = 0;
        // The installer did not start: a core that ran before the stop comes back on its last configuration,
        // unless one runs again already.
        virtual void start_again() = 0;
    };

    virtual ~InstallHandover() = default;
    // Closes the AI pages and their pop-ups; some may be closed when it fails.
    virtual Status close_ai_pages(AppHandle& app) = 0;
    // Notes how the core runs, waits for a running proxy operation to end, then stops the core; fails when its
    // process does not end.
    virtual Result<std::unique_ptr<StoppedCore>> stop_core() = 0;
};

}  // namespace pellora
