/*
 * Writes JSON text directly rather than building a tree first. json_number_text and
 * json_string_text turn single values into tokens. JsonTextWriter appends keys, brackets and
 * scalars in call order, keeping a stack with one element count per open object or array. Before
 * each element it uses that stack to add a comma and, when indented, a line break with two blanks
 * per open level. A value written right after key() gets neither.
 */
#include "config/json_text_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pellora {

// Starts from the shortest round-trip scientific form and rewrites it. For example, 1234.5 gives
// digits 12345 and exponent 3, so the first four digits form the integer part: "1234.5". Infinite
// and NaN values become null.
std::string json_number_text(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));  // -d.ddde+XX
    std::string text;
    if (scientific.front() == '-') {
        text = "-";
        scientific.remove_prefix(1);
    }
    std::size_t e = scientific.find('e');
    std::string digits(scientific.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
    // atoi reads the signed exponent after 'e', so "+03" gives 3 and "-04" gives -4.
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // Exponents of 16 and above, or below -5, keep the exponent form: 1e-6 becomes "1e-6" and
    // 1.5e20 becomes "1.5e20". Zero always takes one of the plain forms below.
    if (value != 0.0 && (exponent >= 16 || exponent < -5)) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        return text + "e" + std::to_string(exponent);
    }
    // Exponents from -1 down to -5 are written out: 1.2e-4 gives "0.", three zeros and "12", that
    // is "0.00012".
    if (exponent < 0) return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::size_t integer_length = static_cast<std::size_t>(exponent) + 1;
    // Whole numbers get padding zeros and ".0": 100 has digits "1" and exponent 2, giving "100.0";
    // zero gives "0.0".
    if (digits.size() <= integer_length) return text + digits + std::string(integer_length - digits.size(), '0') + ".0";
    return text + digits.substr(0, integer_length) + "." + digits.substr(integer_length);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) {
    // The caller passes non-empty text whose first byte is at least 0x80.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // The narrowed second-byte ranges for E0, ED, F0 and F4 refuse overlong forms, surrogates and
    // code points above U+10FFFF; C0, C1 and F5 upward are refused outright.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return 0;
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string json_string_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    // Other control bytes become a six-character u-escape with lowercase hex
                    // digits, so 0x1F ends in "001f".
                    if (c < 0x20) {
                        out += "\\u00";
                        out += HEX[c >> 4];
                        out += HEX[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        std::size_t length = utf8_sequence_length(text);
        // A byte that starts no valid sequence is replaced by a fixed three-byte mark. The scan
        // then moves on by that one byte, so the following bytes are judged afresh.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    out += '"';
    return out;
}

void JsonTextWriter::line_break(std::size_t depth) {
    text_ += '\n';
    text_.append(depth * 2, ' ');
}

void JsonTextWriter::before_element() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (element_counts_.empty()) return;
    if (element_counts_.back()++ > 0) text_ += ',';
    if (indented_) line_break(element_counts_.size());
}

void JsonTextWriter::key(std::string_view name) {
    before_element();
    text_ += json_string_text(name);
    text_ += indented_ ? ": " : ":";
    after_key_ = true;
}

void JsonTextWriter::open(char bracket) {
    before_element();
    text_ += bracket;
    element_counts_.push_back(0);
}

void JsonTextWriter::close(char bracket) {
    // A container closed with no elements gets no line break, so it stays "{}" or "[]" even when
    // indented.
    bool had_elements = element_counts_.back() > 0;
    element_counts_.pop_back();
    if (indented_ && had_elements) line_break(element_counts_.size());
    text_ += bracket;
}

void JsonTextWriter::scalar(std::string_view token) {
    before_element();
    text_ += token;
}

}  // namespace pellora
