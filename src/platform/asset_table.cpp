/*
 * Looks up an asset by key among Brotli-compressed entries and inflates it on every read; the scan
 * goes in table order, so the first matching key wins and an unknown key gives none.
 */
#include "platform/asset_table.h"

#include <brotli/decode.h>

#include <vector>

namespace pellora {
namespace {

std::optional<std::string> decompress(const AssetEntry& entry) {
    std::string output;
    output.reserve(entry.stored_size);
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t available_in = entry.stored_size;
    const uint8_t* next_in = entry.stored;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::vector<uint8_t> buffer(1 << 16);
    // The whole stored input is given to the decoder at once and drained through the 64 KiB
    // buffer; the loop repeats only while the decoder asks for more room, so truncated or corrupt
    // input ends it with a result other than success, which yields none.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return output;
}

}  // namespace

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
    for (const auto& entry : table.entries)
        if (entry.key == key) return decompress(entry);
    return std::nullopt;
}

}  // namespace pellora
