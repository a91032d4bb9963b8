#pragma once

#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"

namespace pellora {

// A test's own transfer registry and worker pool, as the application owns its own. The pool goes first, so the
// tasks still running end before the registry their transfers use.
struct BackgroundWork {
    TransferRegistry transfers;
    WorkerPool workers{4};
};

}  // namespace pellora
