/*
 * Builds and saves SQLite-format bytes with a one-table schema whose rows are filler payloads of
 * chosen sizes. `build` lays out the 100-byte file header, writes the schema row on page 1, then
 * fills page 2 either as the only leaf or as an interior page pointing at leaves from page 3 on.
 * `write_leaf`, `varint` and the `put` helpers write every page in place inside one preallocated
 * string, and `write` saves the result.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pellora::testing {

// Builds a small cookie database in the SQLite file format: page 1 holds the schema row of the cookie
// table, page 2 its root. With one leaf the root is that leaf; with several, the root is an interior page
// over leaves 3, 4, …. `leaves` gives the payload sizes of the rows on each leaf.
class CookieJarFile {
public:
    static constexpr std::size_t page_size = 4096;

    static std::string build(const std::vector<std::vector<std::size_t>>& leaves,
                             const std::string& table = "moz_cookies") {
        // Example: three leaves give an interior page 2 plus leaves 3, 4 and 5, so five pages.
        std::size_t page_count = leaves.size() > 1 ? 2 + leaves.size() : 2;
        std::string file(page_count * page_size, '\0');
        const char magic[] = "SQLite format 3";
        // `sizeof magic` counts the terminating NUL, giving the 16-byte magic string the format
        // requires.
        file.replace(0, sizeof magic, std::string(magic, sizeof magic));
        // Header fields follow the SQLite format: page size, file format versions, payload
        // fractions, page count, schema format 4 and UTF-8 text encoding.
        put16(file, 16, page_size);
        file[18] = file[19] = 1;
        file[21] = 64;
        file[22] = file[23] = 32;
        put32(file, 28, static_cast<std::uint32_t>(page_count));
        put32(file, 44, 4);
        put32(file, 56, 1);

        std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name TEXT)";
        std::string record;
        // Record header: its own size, then serial types for type, name, tbl_name (text is 13 +
        // 2·length), rootpage (1, a one-byte integer) and sql.
        record += static_cast<char>(6);
        for (std::size_t length : {std::size_t{5}, table.size(), table.size()})
            record += static_cast<char>(13 + 2 * length);
        record += static_cast<char>(1);
        record += static_cast<char>(13 + 2 * sql.size());
        record += "table" + table + table;
        // The rootpage value: the table's root is always page 2.
        record += static_cast<char>(2);
        record += sql;
        write_leaf(file, 1, {record});

        if (leaves.size() == 1) {
            write_leaf(file, 2, rows(leaves[0]));
        } else {
            // Each interior cell is 5 bytes, a child page number and key i+1, packed down from the
            // page end. For three leaves the cells name pages 3 and 4, and the right-most pointer
            // names page 5.
            std::size_t page = page_size;  // page 2: interior, children 3 … n, the last as right-most pointer
            file[page] = 0x05;
            put16(file, page + 3, leaves.size() - 1);
            put32(file, page + 8, static_cast<std::uint32_t>(2 + leaves.size()));
            std::size_t content = page_size;
            for (std::size_t i = 0; i + 1 < leaves.size(); ++i) {
                content -= 5;
                put32(file, page + content, static_cast<std::uint32_t>(3 + i));
                file[page + content + 4] = static_cast<char>(i + 1);
                put16(file, page + 12 + 2 * i, content);
            }
            put16(file, page + 5, content);
            for (std::size_t i = 0; i < leaves.size(); ++i) write_leaf(file, 3 + i, rows(leaves[i]));
        }
        return file;
    }

    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    static void put16(std::string& file, std::size_t at, std::size_t value) {
        file[at] = static_cast<char>((value >> 8) & 0xff);
        file[at + 1] = static_cast<char>(value & 0xff);
    }
    static void put32(std::string& file, std::size_t at, std::uint32_t value) {
        put16(file, at, value >> 16);
        put16(file, at + 2, value & 0xffff);
    }
    static std::string varint(std::size_t value) {
        if (value < 0x80) return std::string(1, static_cast<char>(value));
        // The two-byte form holds values up to 0x3fff; 1500 becomes 0x8B then 92.
        return {static_cast<char>(0x80 | (value >> 7)), static_cast<char>(value & 0x7f)};
    }
    static std::vector<std::string> rows(const std::vector<std::size_t>& sizes) {
        std::vector<std::string> payloads;
        payloads.reserve(sizes.size());
        for (std::size_t size : sizes) payloads.push_back(std::string(size, 'c'));
        return payloads;
    }
    static void write_leaf(std::string& file, std::size_t number, const std::vector<std::string>& payloads) {
        std::size_t page = (number - 1) * page_size;
        // Page 1's b-tree header comes after the 100-byte file header, but cell offsets stay
        // relative to the page start.
        std::size_t header = page + (number == 1 ? 100 : 0);
        file[header] = 0x0d;
        put16(file, header + 3, payloads.size());
        std::size_t content = page_size;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // Cell: payload size, rowid (1, 2, … on each leaf), payload.
            std::string cell = varint(payloads[i].size()) + varint(i + 1) + payloads[i];
            content -= cell.size();
            file.replace(page + content, cell.size(), cell);
            put16(file, header + 8 + 2 * i, content);
        }
        put16(file, header + 5, content);
    }
};

}  // namespace pellora::testing
