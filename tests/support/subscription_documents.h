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

// Port hopping as panels export it: hysteria2 entries that give `ports` in place of `port` (a list of ports and
// ranges, a quoted range, an integer), one that gives both, and a mieru entry with its `port-range`.
inline std::string port_hopping_subscription() {
    return "# PELLORA-PROXY-UPDATED-AT: 2026-12-16 09:00\n"
           "mixed-port: 7890\n"
           "proxies:\n"
           "  - name: 🇭🇰 香港 Hy2 | 端口跳跃\n    type: hysteria2\n    server: 127.0.0.1\n"
           "    ports: 443,20000-30000\n    password: d41d8cd98f00b204\n    sni: hk.example.net\n"
           "    skip-cert-verify: false\n    up: 50 Mbps\n    down: 200 Mbps\n"
           "  - {name: 🇯🇵 日本 Hy2, type: hysteria2, server: 127.0.0.1, ports: \"20000-30000\", hop-interval: 30, "
           "password: e3b0c44298fc1c14, obfs: salamander, obfs-password: 9f86d081}\n"
           "  - {name: 🇸🇬 新加坡 Hy2, type: hysteria2, server: 127.0.0.1, port: 8443, ports: 8443-8543, "
           "password: 5feceb66ffc86f38}\n"
           "  - {name: 🇺🇸 美国 Hy2, type: hysteria2, server: 127.0.0.1, ports: 36712, password: 6b86b273ff34fce1}\n"
           "  - {name: 🇹🇼 台湾 mieru, type: mieru, server: 127.0.0.1, port-range: 2090-2099, transport: TCP, "
           "username: user, password: pw, multiplexing: MULTIPLEXING_LOW}\n"
           "proxy-groups:\n  - {name: 🚀 节点选择, type: select, proxies: [🇭🇰 香港 Hy2 | 端口跳跃, 🇯🇵 日本 Hy2]}\n"
           "rules:\n  - MATCH,🚀 节点选择\n";
}

// Share links one per line, as aggregators publish them unencoded; the fourth name holds ": ".
inline std::string share_link_list() {
    return "vmess://eyJ2IjoiMiIsInBzIjoi6aaZ5rivIDAxIiwiYWRkIjoiMS4yLjMuNCIsInBvcnQiOiI0NDMifQ==\n"
           "ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ@203.0.113.7:8388#%F0%9F%87%AD%F0%9F%87%B0%20HK%2001\n"
           "trojan://d41d8cd98f00b204@jp.example.net:443?sni=jp.example.net&type=tcp#JP 02\n"
           "vless://0b9d6c1e-3f4a-4e2b-9c1d-2a3b4c5d6e7f@us.example.net:443?type=ws&path=%2F#US: 03\n"
           "hysteria2://e3b0c44298fc1c14@sg.example.net:443/?sni=sg.example.net#SG 04\n";
}

// What a browser check in front of a subscription address sends instead.
inline std::string browser_check_page() {
    return "<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n    <title>Just a moment...</title>\n"
           "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
           "    <style>body { margin: 0; font-family: system-ui; }</style>\n</head>\n"
           "<body>\n    <noscript>Enable JavaScript and cookies to continue</noscript>\n</body>\n</html>\n";
}

// A crawler's or a panel's words in place of the document.
inline std::string expired_notice_text() {
    return "您的订阅已到期，节点已停止服务。\n"
           "续费地址: https://panel.example.net/#/plan\n"
           "如有疑问请联系客服: support@example.net\n";
}

}  // namespace pellora::testing
