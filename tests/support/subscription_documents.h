#pragma once

// Subscription documents in the shapes that provider panels, subscription converters and aggregator lists write:
// flow and block entries, five node kinds, all-digit passwords under a verbatim `!<str>` tag, shared settings
// pulled in with `<<: *anchor`, lists shared through `&id001` / `*id001`, names with emoji and CJK text, quoted
// and plain values. Every entry holds 23 to 27 YAML values (keys, values and collections).

#include <cstddef>
#include <string>

namespace pellora::testing {

inline std::string hex_id(std::size_t seed, std::size_t digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    std::size_t state = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < digits; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        text += HEX[(state >> 33) & 15];
    }
    return text;
}

inline std::string uuid_of(std::size_t seed) {
    std::string hex = hex_id(seed, 32);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Seventeen digits, never beginning with 0: what converters put under `!<str>`.
inline std::string digits_of(std::size_t seed) {
    return std::to_string(60000000000000000ull + (seed * 7919u + 5086520307764900ull) % 39999999999999999ull);
}

// The name of entry `index`: a flag, a region in Chinese, a number and a line kind, as panels write them.
inline std::string world_node_name(std::size_t index) {
    static constexpr const char* REGIONS[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾"};
    static constexpr const char* LINES[] = {"专线", "IPLC", "高速", "原生", "x1.5"};
    return std::string(REGIONS[index % 5]) + " " + std::to_string(index + 1) + " | " + LINES[(index / 5) % 5];
}

// The document's head: a marker line, a few top-level settings and the anchors that entries merge in.
inline std::string world_document_head() {
    return "# PELLORA-PROXY-UPDATED-AT: 2026-12-01 08:00\n"
           "port: 7890\n"
           "socks-port: 7891\n"
           "allow-lan: false\n"
           "mode: rule\n"
           "log-level: info\n"
           "x-vless: &vless_reality {type: vless, network: tcp, tls: true, udp: true, flow: xtls-rprx-vision, "
           "client-fingerprint: chrome}\n"
           "proxies:\n";
}

// The document's tail: groups and rules as panels export them.
inline std::string world_document_tail(std::size_t count) {
    std::string text = "proxy-groups:\n  - name: 🚀 节点选择\n    type: select\n    proxies:\n      - ♻️ 自动选择\n";
    const std::size_t listed = count < 20 ? count : 20;
    for (std::size_t i = 0; i < listed; ++i) text += "      - '" + world_node_name(i) + "'\n";
    text += "  - name: ♻️ 自动选择\n    type: url-test\n    url: http://www.gstatic.com/generate_204\n"
            "    interval: 300\n    proxies: []\n";
    text += "rules:\n  - DOMAIN-SUFFIX,example.com,DIRECT\n  - GEOIP,CN,DIRECT\n  - MATCH,🚀 节点选择\n";
    return text;
}

// One entry of the document; the kind and the writing style follow the index.
inline std::string world_entry(std::size_t index) {
    const std::string name = world_node_name(index);
    const std::string host = "n" + std::to_string(index + 1) + ".edge-" + hex_id(index, 6) + ".example.net";
    const std::string port = std::to_string(10000 + index % 50000);
    switch (index % 5) {
        case 0:  // converter: vmess over websocket, one flow line (27 values)
            return "  - {name: " + name + ", server: " + host + ", port: " + port +
                   ", type: vmess, uuid: " + uuid_of(index) +
                   ", alterId: 0, cipher: auto, tls: true, network: ws, ws-opts: {path: /" + hex_id(index + 1, 8) +
                   ", headers: {Host: " + host + "}}, udp: true}\n";
        case 1:  // converter: shadowsocks with an all-digit password under a verbatim tag (23 values)
            return "  - {name: '" + name + "', type: ss, server: " + host + ", port: " + port +
                   ", cipher: chacha20-ietf-poly1305, password: !<str> " + digits_of(index) +
                   ", udp: true, plugin: obfs, plugin-opts: {mode: http, host: " + hex_id(index + 2, 10) +
                   ".download.example.com}}\n";
        case 2:  // panel export: trojan over gRPC, block style (25 values)
            return "  - name: \"" + name + "\"\n    type: trojan\n    server: " + host + "\n    port: " + port +
                   "\n    password: " + uuid_of(index + 3) + "\n    udp: true\n    sni: " + host +
                   "\n    skip-cert-verify: true\n    network: grpc\n    grpc-opts:\n      grpc-service-name: \"" +
                   hex_id(index + 4, 6) + "\"\n    client-fingerprint: chrome\n";
        case 3:  // panel export: vless with reality, shared settings merged in (23 values as written)
            return "  - {<<: *vless_reality, name: " + name + ", server: " + host + ", port: " + port +
                   ", uuid: " + uuid_of(index + 5) + ", servername: www.microsoft.com, reality-opts: {public-key: " +
                   hex_id(index + 6, 43) + ", short-id: " + hex_id(index + 7, 8) + "}}\n";
        default:  // a common YAML library's dump: hysteria2 whose alpn list is shared with the previous one
            return "  - name: " + name + "\n    type: hysteria2\n    server: " + host + "\n    port: " + port +
                   "\n    password: '" + hex_id(index + 8, 16) + "'\n    up: 50 Mbps\n    down: 200 Mbps\n    sni: " +
                   host + "\n    skip-cert-verify: false\n    obfs: salamander\n    obfs-password: " +
                   hex_id(index + 9, 12) + "\n    alpn: " + (index % 10 == 4 ? "&id" + std::to_string(index) + " [h3]" :
                                                              "*id" + std::to_string(index - 5)) + "\n";
    }
}

// A whole document of `count` entries.
inline std::string world_subscription(std::size_t count) {
    std::string text = world_document_head();
    text.reserve(count * 260 + 4096);
    for (std::size_t i = 0; i < count; ++i) text += world_entry(i);
    text += world_document_tail(count);
    return text;
}

}  // namespace pellora::testing
