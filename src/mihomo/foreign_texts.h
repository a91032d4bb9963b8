#pragma once

#include <string>
#include <string_view>

// What a subscription address returns in place of a Clash/Mihomo document: share links one per line, a web page,
// JSON of another client, a provider's or a gateway's words, a base64 list. Each is told as what it is, in Chinese,
// with what the user can do; only a document that is a subscription hears about a YAML fault in it. Safe from any
// thread.
namespace pellora {

// Whether the text names a top-level `proxies` or `proxy-providers` key, as every Clash/Mihomo document does,
// one with a fault in it too: a key at the start of a line, or anywhere in a document that begins with "{".
bool names_subscription_keys(std::string_view text);

// The notice for a text that holds no node list, beginning "订阅格式不支持: ". `read_as_text` says that the text
// could not be read as YAML, or read as one text: only then are words that fit no other kind quoted as words.
std::string not_a_subscription_notice(std::string_view text, bool read_as_text);

}  // namespace pellora
