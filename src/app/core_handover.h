#pragma once

#include <memory>

#include "mihomo/manager.h"
#include "updates/install_handover.h"

namespace pellora {

class DownloadCards;

// The update service's hand-over, done by the page views (whose download cards are forgotten) and the proxy core's
// manager: the core is stopped under
// the proxy operation lock, and once the installer runs proxy operations end for good: one that waits for the
// lock meanwhile (the start-up bring-up, say) gets it only to give up, until the program ends.
std::unique_ptr<InstallHandover> core_install_handover(std::shared_ptr<MihomoManager> manager,
                                                       std::shared_ptr<DownloadCards> cards);

}  // namespace pellora
