#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pellora {

// The engine keeps a view's persistent cookies in this SQLite file inside the route folder.
inline constexpr const char* cookie_database_name = "cookies.sqlite";

// How many bytes of cookie records the database holds (the stored size of every row of its cookie table,
// overflow included); 0 for an empty jar. None when the file is missing, is not an SQLite database, has no
// cookie table or cannot be read consistently. Reads the file format directly, read-only.
std::optional<std::uint64_t> cookie_record_bytes(const std::filesystem::path& database);

}  // namespace pellora
