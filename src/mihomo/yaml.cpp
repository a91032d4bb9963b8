#include "mihomo/yaml.h"

#include <array>
#include <cctype>
#include <yaml-cpp/yaml.h>

#include "codec/flat_yaml.h"
#include "codec/yaml_values.h"
#include "config/ai_site_hosts.h"

namespace pellora {
namespace {

constexpr std::string_view GROUP_NAME = "Manual";
constexpr std::array<std::string_view, 2> DNS_OVER_HTTPS_RESOLVERS = {
    "https://dns.alidns.com/dns-query",
    "https://doh.pub/dns-query",
};

std::vector<std::string> routing_rules() {
    std::vector<std::string> rules;
    auto add = [&rules](const auto& domains, std::string_view target) {
        for (std::string_view domain : domains)
            rules.push_back("DOMAIN-SUFFIX," + std::string(domain) + "," + std::string(target));
    };
    add(site_hosts::CHATGPT_RULE_DOMAINS, GROUP_NAME);
    add(site_hosts::GEMINI_RULE_DOMAINS, GROUP_NAME);
    add(site_hosts::GROK_RULE_DOMAINS, GROUP_NAME);
    add(site_hosts::DEEPSEEK_RULE_DOMAINS, "DIRECT");
    add(site_hosts::DOUBAO_RULE_DOMAINS, "DIRECT");
    add(site_hosts::QWEN_RULE_DOMAINS, "DIRECT");
    rules.emplace_back("GEOIP,CN,DIRECT");
    rules.push_back("MATCH," + std::string(GROUP_NAME));
    return rules;
}

template <class Texts>
void emit_text_list(YAML::Emitter& out, const Texts& texts) {
    out << YAML::BeginSeq;
    for (const auto& text : texts) emit_yaml_text(out, std::string(text));
    out << YAML::EndSeq;
}

// The "proxies" section is written here rather than by the emitter, which checks every character of every text
// against its rules and so took most of the time with thousands of nodes. The text is the emitter's own, byte for
// byte: texts whose form is not plainly known, and entries with a tag or a key that is not a scalar, are handed to
// the emitter one at a time.
class ProxiesWriter {
public:
    explicit ProxiesWriter(std::string& out) : out_(out) {}

    // One element of the section's list, its "- " at column 2.
    void entry(FlatView node) {
        if (!simple(node)) {
            emitted_entry(yaml_node_of(node));
            return;
        }
        item(node, 2);
    }

    // A text as the emitter writes it, quoted when `yaml_text_needs_quotes` says so.
    void text(std::string_view text) {
        if (yaml_text_needs_quotes(text) && printable_ascii(text)) {
            out_ += '"';
            for (char c : text) {
                if (c == '"' || c == '\\') out_ += '\\';
                out_ += c;
            }
            out_ += '"';
        } else if (!yaml_text_needs_quotes(text) && plain_as_is(text)) {
            out_ += text;
        } else {
            YAML::Emitter one;
            emit_yaml_text(one, std::string(text));
            out_ += one.c_str();
        }
    }

private:
    // A number in its own spelling, never quoted.
    void number(std::string_view spelling) {
        bool known = spelling.size() > 1 || (spelling.size() == 1 && spelling != "-");
        for (char c : spelling) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && c != '.' && c != '+' && c != '-' && c != '_') known = false;
        }
        if (known) {
            out_ += spelling;
            return;
        }
        YAML::Emitter one;
        one << std::string(spelling);
        out_ += one.c_str();
    }

    static bool printable_ascii(std::string_view text) {
        for (char c : text)
            if (c < 0x20 || c > 0x7e) return false;
        return true;
    }

    // Texts the emitter is known to write as they are: letters, digits, text beyond ASCII (but for the characters
    // it escapes) and a few marks where they begin nothing in YAML; single blanks inside, not before a "#".
    static bool plain_as_is(std::string_view text) {
        if (text.empty() || text.size() > 512 || text.back() == ' ') return false;
        const unsigned char first = static_cast<unsigned char>(text.front());
        if (!std::isalpha(first) && first != '_' && first != '/' && first < 0x80) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char u = static_cast<unsigned char>(text[i]);
            const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (u == 0xC2 && next >= 0x80 && next <= 0x9F) return false;  // control characters and NEL
            if (u == 0xEF && text.substr(i, 3) == "\xEF\xBB\xBF") return false;  // byte order mark
            if (u == 0xE2 && (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9"))
                return false;  // line and paragraph separators, line breaks to a YAML 1.1 reader
            if (u >= 0x80 || std::isalnum(u)) continue;
            if (u == ' ' && next != ' ' && next != '#') continue;
            if (u != '_' && u != '-' && u != '.' && u != '/' && u != '|') return false;
        }
        return true;
    }

    static bool simple(FlatView node) {
        if (node.tagged()) return false;
        if (node.is_list()) {
            for (FlatView item : node)
                if (!simple(item)) return false;
        } else if (node.is_mapping()) {
            for (auto at = node.begin(), stop = node.end(); at != stop; ++at) {
                const FlatView key = *at;
                ++at;
                const YamlValueKind kind = key.kind();
                if (kind == YamlValueKind::List || kind == YamlValueKind::Mapping || kind == YamlValueKind::Null ||
                    key.tagged() || key.text().size() > 512 || !simple(*at))
                    return false;
            }
        }
        return true;
    }

    void emitted_entry(const YAML::Node& node) {
        YAML::Emitter one;
        one << YAML::BeginSeq;
        emit_yaml_value(one, node);
        one << YAML::EndSeq;
        // The emitter wrote the entry at column 0; under "proxies:" it stands two further in.
        const std::string_view text = one.c_str();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            out_ += "\n  ";
            out_.append(text.substr(start, end - start));
            start = end + 1;
        }
    }

    void scalar(FlatView node) {
        switch (node.kind()) {
            case YamlValueKind::Boolean: out_ += node.scalar().boolean ? "true" : "false"; return;
            case YamlValueKind::Integer:
            case YamlValueKind::Float: number(node.text()); return;
            case YamlValueKind::Text: text(node.text()); return;  // simple entries hold no tagged values
            default: out_ += '~'; return;
        }
    }

    // A value right after "- " or "key: " whose line starts at `column`: a scalar or empty collection on the same
    // line, a mapping's first key on the same line (after "- ") or a collection on the lines below.
    void item(FlatView node, std::size_t column) {
        out_ += "\n";
        out_.append(column, ' ');
        out_ += "- ";
        inline_value(node, column + 2);
    }

    // After "- ": the value's first line continues this one.
    void inline_value(FlatView node, std::size_t column) {
        if (node.is_mapping() && node.size() > 0) {
            bool first = true;
            for (auto at = node.begin(), stop = node.end(); at != stop; ++at) {
                if (!first) {
                    out_ += "\n";
                    out_.append(column, ' ');
                }
                first = false;
                const FlatView key = *at;
                ++at;
                key_value(key, *at, column);
            }
        } else if (node.is_list() && node.size() > 0) {
            bool first = true;
            for (FlatView element : node) {
                if (!first) {
                    out_ += "\n";
                    out_.append(column, ' ');
                }
                first = false;
                out_ += "- ";
                inline_value(element, column + 2);
            }
        } else {
            collection_or_scalar(node);
        }
    }

    void collection_or_scalar(FlatView node) {
        if (node.is_mapping()) {
            out_ += "{}";
        } else if (node.is_list()) {
            out_ += "[]";
        } else {
            scalar(node);
        }
    }

    void key_value(FlatView key, FlatView value, std::size_t column) {
        scalar(key);
        out_ += ':';
        if (value.is_mapping() && value.size() > 0) {
            for (auto at = value.begin(), stop = value.end(); at != stop; ++at) {
                out_ += "\n";
                out_.append(column + 2, ' ');
                const FlatView entry_key = *at;
                ++at;
                key_value(entry_key, *at, column + 2);
            }
        } else if (value.is_list() && value.size() > 0) {
            for (FlatView element : value) item(element, column + 2);
        } else {
            out_ += ' ';
            collection_or_scalar(value);
        }
    }

    std::string& out_;
};

}  // namespace

Result<std::string> mihomo_yaml_text(const std::vector<ProxyNode>& nodes, const std::string& node_name,
                                     std::uint16_t proxy_port, std::uint16_t controller_port,
                                     const std::string& secret) {
    try {
        YAML::Emitter out;
        out << YAML::Block << YAML::BeginMap;
        out << YAML::Key << "mixed-port" << YAML::Value << proxy_port;
        out << YAML::Key << "allow-lan" << YAML::Value << false;
        out << YAML::Key << "bind-address" << YAML::Value;
        emit_yaml_text(out, "127.0.0.1");
        out << YAML::Key << "mode" << YAML::Value;
        emit_yaml_text(out, "rule");
        out << YAML::Key << "log-level" << YAML::Value;
        emit_yaml_text(out, "silent");
        out << YAML::Key << "external-controller" << YAML::Value;
        emit_yaml_text(out, "127.0.0.1:" + std::to_string(controller_port));
        out << YAML::Key << "secret" << YAML::Value;
        emit_yaml_text(out, secret);

        out << YAML::Key << "dns" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "enable" << YAML::Value << true;
        out << YAML::Key << "listen" << YAML::Value;
        emit_yaml_text(out, "127.0.0.1:0");
        out << YAML::Key << "enhanced-mode" << YAML::Value;
        emit_yaml_text(out, "fake-ip");
        out << YAML::Key << "nameserver" << YAML::Value;
        emit_text_list(out, DNS_OVER_HTTPS_RESOLVERS);
        out << YAML::EndMap;
        out << YAML::EndMap;
        if (!out.good()) return Error{out.GetLastError()};
        std::string text = out.c_str();
        // The text of thousands of nodes is reserved at once rather than copied each time it grows.
        std::size_t room = text.size() + std::size_t{16} * 1024;
        for (const ProxyNode& node : nodes) room += 2 * node.name.size() + node.raw.texts().size() + 16 * node.raw.items().size();
        text.reserve(room);

        if (nodes.empty()) {
            text += "\nproxies:\n  []";
        } else {
            text += "\nproxies:";
            ProxiesWriter proxies(text);
            for (const ProxyNode& node : nodes) proxies.entry(node.raw.root());
        }

        YAML::Emitter rest;
        rest << YAML::Block << YAML::BeginMap;
        rest << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
        rest << YAML::Key << "name" << YAML::Value;
        emit_yaml_text(rest, std::string(GROUP_NAME));
        rest << YAML::Key << "type" << YAML::Value;
        emit_yaml_text(rest, "select");
        rest << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
        for (const ProxyNode& node : nodes) emit_yaml_text(rest, node.name);
        rest << YAML::EndSeq;
        rest << YAML::Key << "use" << YAML::Value << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        rest << YAML::Key << "disable-udp" << YAML::Value << false;
        rest << YAML::Key << "default" << YAML::Value;
        emit_yaml_text(rest, node_name);
        rest << YAML::EndMap << YAML::EndSeq;

        rest << YAML::Key << "rules" << YAML::Value;
        emit_text_list(rest, routing_rules());
        rest << YAML::EndMap;

        if (!rest.good()) return Error{rest.GetLastError()};
        text += '\n';
        text += rest.c_str();
        text += '\n';
        return text;
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

}  // namespace pellora
