/*
 * Measures the cookie records of one site's SQLite database without an SQLite library. The file is
 * read whole, up to 64 MiB, and its header is checked. The schema table rooted at page 1 is walked
 * to find the root of moz_cookies, and that table's B-tree is then walked, summing each row's
 * declared payload size. Any malformed page, cycle or read failure gives no result rather than a
 * partial count.
 */
#include "ai_webviews/cookie_database.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_reading.h"

namespace pellora {
namespace {

constexpr std::string_view cookie_table_name = "moz_cookies";
// The engine's cookie store of one site; one far larger is not read to be measured.
constexpr std::uint64_t LARGEST_COOKIE_DATABASE = std::uint64_t{64} * 1024 * 1024;
constexpr unsigned char table_leaf_page = 0x0d;
constexpr unsigned char table_interior_page = 0x05;

// A read-only view of the database file by the published SQLite file format.
class DatabaseFile {
public:
    static std::optional<DatabaseFile> open(std::string bytes) {
        DatabaseFile file;
        file.bytes_ = std::move(bytes);
        // The 16-byte compare includes the terminating NUL of the 15-character magic text; files
        // under 100 bytes lack a full header.
        if (file.bytes_.size() < 100 || std::memcmp(file.bytes_.data(), "SQLite format 3", 16) != 0)
            return std::nullopt;
        std::uint32_t page_size = file.u16(16);
        // A stored size of 1 is taken as 65536, which does not fit in two bytes.
        if (page_size == 1) page_size = 65536;
        // Sizes must be powers of two from 512 up: 4096 passes since 4096 & 4095 is 0, while 1000
        // fails.
        if (page_size < 512 || (page_size & (page_size - 1)) != 0) return std::nullopt;
        std::uint32_t reserved = static_cast<unsigned char>(file.bytes_[20]);
        // The usable space per page must stay above 480 bytes; with 512-byte pages, reserved must
        // be below 32.
        if (reserved >= page_size - 480) return std::nullopt;
        file.page_size_ = page_size;
        file.page_count_ = static_cast<std::uint32_t>(file.bytes_.size() / page_size);
        return file;
    }

    // Calls `visit` with (local payload, whole payload size) for every row of the table rooted at `root`.
    bool visit_rows(std::uint32_t root, const std::function<void(std::string_view, std::uint64_t)>& visit) const {
        // Tracks visited pages across the whole walk, so a page linked twice or in a cycle fails
        // instead of recursing forever.
        std::set<std::uint32_t> seen;
        return visit_page(root, visit, seen, 0);
    }

private:
    std::uint32_t u16(std::size_t at) const {
        return (static_cast<unsigned char>(bytes_[at]) << 8) | static_cast<unsigned char>(bytes_[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const { return (u16(at) << 16) | u16(at + 2); }

    // A variable-length integer at `at` within [at, end); none when it runs past the end.
    std::optional<std::uint64_t> varint(std::size_t& at, std::size_t end) const {
        std::uint64_t value = 0;
        for (int i = 0; i < 9; ++i) {
            if (at >= end) return std::nullopt;
            auto byte = static_cast<unsigned char>(bytes_[at++]);
            // The ninth byte contributes all eight bits and earlier ones seven each, with the high
            // bit meaning more follow: 0x81 0x00 gives 128.
            if (i == 8) return (value << 8) | byte;
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0) return value;
        }
        return value;
    }

    bool visit_page(std::uint32_t number, const std::function<void(std::string_view, std::uint64_t)>& visit,
                    std::set<std::uint32_t>& seen, int depth) const {
        if (number == 0 || number > page_count_ || depth > 32 || !seen.insert(number).second) return false;
        std::size_t page = static_cast<std::size_t>(number - 1) * page_size_;
        // Page 1 starts with the 100-byte file header, so its page header comes after it.
        std::size_t header = page + (number == 1 ? 100 : 0);
        std::size_t page_end = page + page_size_;
        auto type = static_cast<unsigned char>(bytes_[header]);
        if (type != table_leaf_page && type != table_interior_page) return false;
        std::size_t cells = u16(header + 3);
        // Interior headers are 12 bytes because they end with the right-most child's page number
        // at offset 8, which is walked last.
        std::size_t pointers = header + (type == table_leaf_page ? 8 : 12);
        if (pointers + 2 * cells > page_end) return false;
        for (std::size_t i = 0; i < cells; ++i) {
            std::size_t cell = page + u16(pointers + 2 * i);
            if (cell < pointers + 2 * cells || cell >= page_end) return false;
            if (type == table_interior_page) {
                // An interior cell begins with a 4-byte child page number; children are walked in
                // cell order, then the right-most child.
                if (cell + 4 > page_end || !visit_page(u32(cell), visit, seen, depth + 1)) return false;
                continue;
            }
            auto size = varint(cell, page_end);
            auto row_id = varint(cell, page_end);
            if (!size || !row_id) return false;
            // Only the part on this page is passed; overflow pages are not followed, but the
            // declared size covers the whole payload.
            std::size_t local = std::min<std::uint64_t>(*size, page_end - cell);
            visit(std::string_view(bytes_).substr(cell, local), *size);
        }
        if (type == table_interior_page) return visit_page(u32(header + 8), visit, seen, depth + 1);
        return true;
    }

    std::string bytes_;
    std::uint32_t page_size_ = 0;
    std::uint32_t page_count_ = 0;
};

// The root page of `table` from a schema row (type, name, tbl_name, rootpage, sql); none for other rows.
std::optional<std::uint32_t> table_root(std::string_view record, std::string_view table) {
    std::size_t at = 0;
    auto read_varint = [&](std::size_t end) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int i = 0; i < 9 && at < end; ++i) {
            auto byte = static_cast<unsigned char>(record[at++]);
            if (i == 8) return (value << 8) | byte;
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    };
    // The header size counts its own varint, so the type codes are read from the start up to it
    // and the body begins there.
    auto header_size = read_varint(record.size());
    if (!header_size || *header_size > record.size()) return std::nullopt;
    std::uint64_t types[4];
    for (auto& type : types) {
        auto value = read_varint(*header_size);
        if (!value) return std::nullopt;
        type = *value;
    }
    auto width = [](std::uint64_t type) -> std::uint64_t {
        static constexpr std::uint64_t integer_widths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        if (type < 10) return integer_widths[type];
        // Odd text types from 13 up hold (type-13)/2 bytes, which this gives by integer division:
        // type 23 gives 5, the length of "table".
        return type >= 12 ? (type - 12) / 2 : 0;
    };
    std::size_t body = *header_size;
    std::string_view texts[3];
    for (int column = 0; column < 3; ++column) {
        // Each of type, name and tbl_name must be a text column that fits in the record, else the
        // row is not a match.
        if (types[column] < 13 || types[column] % 2 == 0 || body + width(types[column]) > record.size())
            return std::nullopt;
        texts[column] = record.substr(body, width(types[column]));
        body += width(types[column]);
    }
    if (texts[0] != "table" || texts[1] != table) return std::nullopt;
    std::uint64_t type = types[3];
    // Rootpage must be an integer of serial type 1 to 6, stored big-endian in 1, 2, 3, 4, 6 or 8
    // bytes.
    if (type < 1 || type > 6 || body + width(type) > record.size()) return std::nullopt;
    std::uint64_t root = 0;
    for (std::uint64_t i = 0; i < width(type); ++i) root = (root << 8) | static_cast<unsigned char>(record[body + i]);
    return static_cast<std::uint32_t>(root);
}

}  // namespace

std::optional<std::uint64_t> cookie_record_bytes(const std::filesystem::path& database) {
    BoundedRead bytes = read_bounded_file(database, LARGEST_COOKIE_DATABASE);
    if (!bytes.ok()) return std::nullopt;
    auto file = DatabaseFile::open(std::move(bytes.bytes));
    if (!file) return std::nullopt;
    std::optional<std::uint32_t> root;
    bool schema_read = file->visit_rows(1, [&](std::string_view row, std::uint64_t) {
        // Every matching schema row overwrites root, so the last one met wins.
        if (auto found = table_root(row, cookie_table_name)) root = found;
    });
    // Rows seen before a failed schema walk may already have set root, so both must hold.
    if (!schema_read || !root) return std::nullopt;
    std::uint64_t total = 0;
    // Sums the rows' declared payload sizes, not the bytes their pages occupy.
    if (!file->visit_rows(*root, [&](std::string_view, std::uint64_t size) { total += size; })) return std::nullopt;
    return total;
}

}  // namespace pellora
