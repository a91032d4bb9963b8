#include "mihomo/yaml.h"

#include <array>
#include <cctype>
#include <yaml-cpp/yaml.h>

#include "config/ai_site_hosts.h"
#include "config/yaml_mapping.h"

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

bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

void emit_text(YAML::Emitter& out, const std::string& text) {
    if (yaml_text_needs_quotes(text)) out << YAML::DoubleQuoted;
    out << text;
}

void emit_tag(YAML::Emitter& out, const std::string& tag) {
    if (tag.rfind("!!", 0) == 0)
        out << YAML::SecondaryTag(tag.substr(2));
    else
        out << YAML::LocalTag(tag.substr(1));
}

// Writes a node's stored entry back with the same keys, order and value kinds.
void emit_value(YAML::Emitter& out, const YAML::Node& node) {
    const YamlValueKind kind = yaml_value_kind(node);
    if (kind == YamlValueKind::Tagged) emit_tag(out, yaml_tag_text(node));
    switch (node.Type()) {
        case YAML::NodeType::Sequence:
            out << YAML::BeginSeq;
            for (const auto& item : node) emit_value(out, item);
            out << YAML::EndSeq;
            return;
        case YAML::NodeType::Map:
            out << YAML::BeginMap;
            for (const auto& entry : node) {
                out << YAML::Key;
                emit_value(out, entry.first);
                out << YAML::Value;
                emit_value(out, entry.second);
            }
            out << YAML::EndMap;
            return;
        case YAML::NodeType::Scalar:
            break;
        default:
            out << YAML::Null;
            return;
    }
    switch (kind) {
        case YamlValueKind::Null:
            out << YAML::Null;
            break;
        case YamlValueKind::Boolean:
            out << yaml_scalar_value(node).boolean;
            break;
        case YamlValueKind::Integer:
        case YamlValueKind::Float:
            // The number's own spelling is a valid plain scalar and reads back as the same number.
            out << node.Scalar();
            break;
        default:
            emit_text(out, node.Scalar());
            break;
    }
}

template <class Texts>
void emit_text_list(YAML::Emitter& out, const Texts& texts) {
    out << YAML::BeginSeq;
    for (const auto& text : texts) emit_text(out, std::string(text));
    out << YAML::EndSeq;
}

}  // namespace

bool yaml_text_needs_quotes(std::string_view text) {
    if (text.empty()) return true;
    for (std::string_view word : {"~", "null", "true", "false", "yes", "no", "on", "off", "y", "n", "<<", "="})
        if (equals_ignoring_case(text, word)) return true;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Numbers, dates and YAML 1.1 base-60 forms all begin with a digit, a sign or a dot (".inf", ".nan", ".5").
    if (digit(text[0])) return true;
    if ((text[0] == '+' || text[0] == '-' || text[0] == '.') && text.size() > 1) {
        char next = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
        if (digit(next) || next == '.' || next == 'i' || next == 'n') return true;
    }
    return false;
}

Result<std::string> mihomo_yaml_text(const std::vector<ProxyNode>& nodes, const std::string& node_name,
                                     std::uint16_t proxy_port, std::uint16_t controller_port,
                                     const std::string& secret) {
    try {
        YAML::Emitter out;
        out << YAML::Block << YAML::BeginMap;
        out << YAML::Key << "mixed-port" << YAML::Value << proxy_port;
        out << YAML::Key << "allow-lan" << YAML::Value << false;
        out << YAML::Key << "bind-address" << YAML::Value;
        emit_text(out, "127.0.0.1");
        out << YAML::Key << "mode" << YAML::Value;
        emit_text(out, "rule");
        out << YAML::Key << "log-level" << YAML::Value;
        emit_text(out, "silent");
        out << YAML::Key << "external-controller" << YAML::Value;
        emit_text(out, "127.0.0.1:" + std::to_string(controller_port));
        out << YAML::Key << "secret" << YAML::Value;
        emit_text(out, secret);

        out << YAML::Key << "dns" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "enable" << YAML::Value << true;
        out << YAML::Key << "listen" << YAML::Value;
        emit_text(out, "127.0.0.1:0");
        out << YAML::Key << "enhanced-mode" << YAML::Value;
        emit_text(out, "fake-ip");
        out << YAML::Key << "nameserver" << YAML::Value;
        emit_text_list(out, DNS_OVER_HTTPS_RESOLVERS);
        out << YAML::EndMap;

        out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
        for (const ProxyNode& node : nodes) emit_value(out, node.raw);
        out << YAML::EndSeq;

        out << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
        out << YAML::Key << "name" << YAML::Value;
        emit_text(out, std::string(GROUP_NAME));
        out << YAML::Key << "type" << YAML::Value;
        emit_text(out, "select");
        out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
        for (const ProxyNode& node : nodes) emit_text(out, node.name);
        out << YAML::EndSeq;
        out << YAML::Key << "use" << YAML::Value << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        out << YAML::Key << "disable-udp" << YAML::Value << false;
        out << YAML::Key << "default" << YAML::Value;
        emit_text(out, node_name);
        out << YAML::EndMap << YAML::EndSeq;

        out << YAML::Key << "rules" << YAML::Value;
        emit_text_list(out, routing_rules());
        out << YAML::EndMap;

        if (!out.good()) return Error{out.GetLastError()};
        std::string text = out.c_str();
        text += '\n';
        return text;
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

}  // namespace pellora
