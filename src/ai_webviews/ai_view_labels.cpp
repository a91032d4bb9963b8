/*
 * Classifies view labels by prefix; "auth-ai-x" and "external-ai-x" start with other prefixes, so
 * they never count as AI views.
 */
#include "ai_webviews/ai_view_labels.h"

namespace pellora {

bool is_ai_view_label(std::string_view label) { return label.starts_with(ai_view_prefix); }
bool is_auth_popup_label(std::string_view label) { return label.starts_with(auth_popup_prefix); }
bool is_link_relay_label(std::string_view label) { return label.starts_with(link_relay_prefix); }

}  // namespace pellora
