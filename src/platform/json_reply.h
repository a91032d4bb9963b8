#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

namespace pellora {

// An answer to the web UI: a JSON value, or the text of one written beforehand, which the bridge sends as it is.
// A reply of thousands of values is then written once, never built as a tree of them first.
class JsonReply {
public:
    // Anything nlohmann::ordered_json is made from converts: write CommandReply(value) where a body answers one.
    JsonReply(nlohmann::ordered_json value) : value_(std::move(value)) {}
    // An object or array spelled out, as nlohmann::ordered_json reads braces.
    JsonReply(nlohmann::ordered_json::initializer_list_t items) : value_(items) {}

    // `text` must be one whole JSON value, compact and in UTF-8, as nlohmann::json's dump() would write it.
    static JsonReply written(std::string text);

    bool is_written() const { return written_ != nullptr; }
    // The value; written text is read back.
    nlohmann::ordered_json value() const;
    // Appends the compact text the web UI receives: written text as it is, else the value dumped with every
    // invalid UTF-8 sequence replaced by U+FFFD.
    void append_text(std::string& out) const;

    friend bool operator==(const JsonReply& left, const JsonReply& right) { return left.value() == right.value(); }

private:
    struct Written {
        std::shared_ptr<const std::string> text;
    };
    explicit JsonReply(Written written) : written_(std::move(written.text)) {}

    nlohmann::ordered_json value_;
    // Shared: a reply is copied into the callbacks that carry it to the main thread.
    std::shared_ptr<const std::string> written_;
};

// A reply as a JSON value, so callers can read it as one. Only a JsonReply itself matches: were other types
// converted to one here, asking whether a type makes a JSON value would ask itself.
template <class Json, class Reply>
requires std::is_same_v<Reply, JsonReply>
void to_json(Json& json, const Reply& reply) { json = reply.value(); }

}  // namespace pellora
