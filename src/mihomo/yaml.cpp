#include "mihomo/yaml.h"

#include <array>
#include <yaml-cpp/yaml.h>

#include "codec/yaml_mapping.h"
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

        out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
        for (const ProxyNode& node : nodes) emit_yaml_value(out, node.raw);
        out << YAML::EndSeq;

        out << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
        out << YAML::Key << "name" << YAML::Value;
        emit_yaml_text(out, std::string(GROUP_NAME));
        out << YAML::Key << "type" << YAML::Value;
        emit_yaml_text(out, "select");
        out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
        for (const ProxyNode& node : nodes) emit_yaml_text(out, node.name);
        out << YAML::EndSeq;
        out << YAML::Key << "use" << YAML::Value << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        out << YAML::Key << "disable-udp" << YAML::Value << false;
        out << YAML::Key << "default" << YAML::Value;
        emit_yaml_text(out, node_name);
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
