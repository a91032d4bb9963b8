/*
 * Writes JSON number and string tokens, and JsonTextWriter assembles them into one growing string.
 * Every token writer first calls `before_element`, which counts the token in the innermost open
 * container, adds a comma from the second element on and, when indented, a line break. `open`
 * pushes a count of zero and `close` pops it, so opens and closes must pair up. Only a non-empty
 * container gets a break before its closing bracket, which keeps empty ones as {} and [].
 */
#include "codec/json_text_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/utf8_text.h"

namespace pellora {

std::string json_number_text(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same double,
    // e.g. 430.0 as "4.3e+02" and -0.0 as "-0e+00".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));  // -d.ddde+XX
    std::string text;
    if (scientific.front() == '-') {
        text = "-";
        scientific.remove_prefix(1);
    }
    std::size_t e = scientific.find('e');
    std::string digits(scientific.substr(0, e));
    // "4.3" becomes "43"; a single digit has no point to drop.
    if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // Zero is kept out of exponent form, so -0.0 goes on to give "-0" + ".0".
    if (value != 0.0 && (exponent >= 16 || exponent < -5)) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        return text + "e" + std::to_string(exponent);
    }
    // 1.2e-03: digits "12", two zeros after "0.", giving "0.0012".
    if (exponent < 0) return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::size_t integer_length = static_cast<std::size_t>(exponent) + 1;
    // 4.3e+02: integer_length 3, digits "43" padded to "430", then ".0".
    if (digits.size() <= integer_length) return text + digits + std::string(integer_length - digits.size(), '0') + ".0";
    // 1.2345e+02 gives "123" + "." + "45".
    return text + digits.substr(0, integer_length) + "." + digits.substr(integer_length);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // Bytes that need nothing done are copied a run at a time: most texts are such a run from end to end.
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            // A valid multi-byte sequence stays in the run; an invalid one ends the run and is
            // written as U+FFFD.
            const DecodedCodePoint decoded = decode_utf8_at(text, at);
            if (decoded.valid) {
                at += decoded.length;
                continue;
            }
            out.append(text.substr(run, at - run));
            out.append("\xEF\xBF\xBD");
            at += decoded.length;
            run = at;
            continue;
        }
        out.append(text.substr(run, at - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
        ++at;
        run = at;
    }
    out.append(text.substr(run));
    out += '"';
}

std::string json_string_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

void JsonTextWriter::line_break(std::size_t depth) {
    text_ += '\n';
    text_.append(depth * 2, ' ');
}

void JsonTextWriter::before_element() {
    // The value after a key gets no comma or break, since the key already had them.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (element_counts_.empty()) return;
    // The post-increment sees 0 for the first element, so only later ones get a comma.
    if (element_counts_.back()++ > 0) text_ += ',';
    if (indented_) line_break(element_counts_.size());
}

void JsonTextWriter::key(std::string_view name) {
    before_element();
    append_json_string(text_, name);
    text_ += indented_ ? ": " : ":";
    after_key_ = true;
}

void JsonTextWriter::open(char bracket) {
    before_element();
    text_ += bracket;
    element_counts_.push_back(0);
}

void JsonTextWriter::close(char bracket) {
    // The break uses the outer depth, lining the bracket up with the line that opened it.
    bool had_elements = element_counts_.back() > 0;
    element_counts_.pop_back();
    if (indented_ && had_elements) line_break(element_counts_.size());
    text_ += bracket;
}

void JsonTextWriter::string(std::string_view value) {
    before_element();
    append_json_string(text_, value);
}

void JsonTextWriter::scalar(std::string_view token) {
    before_element();
    text_ += token;
}

}  // namespace pellora
