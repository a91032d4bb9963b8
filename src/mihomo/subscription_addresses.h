#pragma once

#include <string>

namespace pellora {

// Where the proxy nodes come from when the user named no subscription: the managed bootstrap document and the
// default subscription.
struct SubscriptionAddresses {
    std::string bootstrap_url;
    std::string default_subscription_url;
};

}  // namespace pellora
