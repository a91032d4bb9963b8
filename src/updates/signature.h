#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// The configured update-signing public key, unchanged, or "应用未配置更新签名公钥" when there is none.
Result<std::string> usable_update_pubkey(std::string_view configured);

// Strict standard base64 (exact "=" padding, no white space, zero unused bits) of UTF-8 text. Errors read
// "<label>编码无效：<reason>" or "<label>不是有效文本：<reason>".
Result<std::string> decode_base64_text(std::string_view text, std::string_view label);

// Checks `package` against a minisign signature file (base64 text) made with the minisign public key
// (base64 text of the key file): "Ed" signs the bytes, "ED" their BLAKE2b-512 hash, and the global signature
// covers the signature and its trusted comment. Pure; safe from any thread.
Status verify_package_signature(std::string_view package, std::string_view signature_text,
                                std::string_view public_key_text);
// The same check of a package file, with the same texts: it is read piece by piece ("ED") or mapped ("Ed"), never
// copied whole onto the heap. A file that cannot be read gives the system's text.
Status verify_package_file_signature(const std::filesystem::path& package_file, std::string_view signature_text,
                                     std::string_view public_key_text);

}  // namespace pellora
