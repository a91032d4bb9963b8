#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The shortest decimal text that reads back to the same double, always with a fraction or an exponent
// (430.0, 0.86, 1e16, 1e-7, -0.0); "null" for NaN and the infinities.
std::string json_number_text(double value);

// A JSON string literal: quote, backslash and the short control escapes (\b \f \n \r \t) escaped, other control
// characters as \u00xx, everything else written as UTF-8. Invalid UTF-8 is replaced by U+FFFD so that the
// written document always reads back.
std::string json_string_text(std::string_view text);
// The same literal appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// Writes JSON tokens either compactly or indented by two blanks per level ("key": value, empty containers as
// {} and []), with no line break after the last token.
class JsonTextWriter {
public:
    explicit JsonTextWriter(bool indented) : indented_(indented) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }
    void number(double value) { scalar(json_number_text(value)); }
    void unsigned_integer(std::uint64_t value) { scalar(std::to_string(value)); }
    void signed_integer(std::int64_t value) { scalar(std::to_string(value)); }
    void string(std::string_view value);
    // A whole value already written as JSON text, taken as it is.
    void value_text(std::string_view json_text) { scalar(json_text); }

    // Room for a text of about this size: a large one then never sits in memory twice while it grows.
    void reserve(std::size_t bytes) { text_.reserve(bytes); }

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    void before_element();
    void open(char bracket);
    void close(char bracket);
    void scalar(std::string_view token);
    void line_break(std::size_t depth);

    bool indented_;
    bool after_key_ = false;
    std::vector<std::size_t> element_counts_;
    std::string text_;
};

}  // namespace pellora
