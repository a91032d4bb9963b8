#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/atomic_file.h"
#include "updates/update_cache.h"

namespace pellora::testing {

inline std::filesystem::path update_fixture(const std::string& name) {
    return std::filesystem::path(PELLORA_SOURCE_DIR) / "tests/updates/fixtures" / name;
}

inline std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

inline void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output << bytes;
}

// Caches a package as a finished download leaves it: the private cache folder, the bytes in the ".part" file the
// download writes, then the program's own step that puts the package and its metadata in place.
inline Status cache_package(const std::filesystem::path& folder, const CachedUpdateMetadata& metadata,
                            std::string_view package) {
    if (Status created = create_private_folder(folder); !created) return created;
    if (Status written = write_file_synced(folder / UPDATE_PACKAGE_PART_FILE, package); !written) return written;
    return store_downloaded_package(folder, metadata);
}

inline std::string base64_of(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

inline std::string base64_decoded(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(), text.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// The public key text as a build carries it: base64 of the minisign public-key file.
inline std::string public_key_text(const std::string& key_name = "update-test") {
    return base64_of(read_file_bytes(update_fixture(key_name + ".pub")));
}

// Runs a program without a shell; answers its exit status (-1 when it did not end normally).
inline int run_program(const std::vector<std::string>& arguments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signs `bytes` with the minisign tool and a test key: prehashed by default, legacy when asked.
// Answers the signature text as a manifest carries it (base64 of the .minisig file).
inline std::string minisign_signature(const std::string& bytes, bool legacy = false,
                                      const std::string& key_name = "update-test",
                                      const std::string& trusted_comment = "test release") {
    char pattern[] = "/tmp/pellora-sign-XXXXXX";
    std::filesystem::path folder = ::mkdtemp(pattern);
    write_file_bytes(folder / "package", bytes);
    std::vector<std::string> command = {"minisign", "-S", "-s", update_fixture(key_name + ".key").string(), "-m",
                                        (folder / "package").string(), "-x", (folder / "package.minisig").string(),
                                        "-t", trusted_comment};
    if (legacy) command.push_back("-l");
    int status = run_program(command);
    std::string signature = status == 0 ? read_file_bytes(folder / "package.minisig") : std::string();
    std::filesystem::remove_all(folder);
    return base64_of(signature);
}

// Signs a file with the test key (prehashed), reading it as minisign does; the signature text as a manifest
// carries it.
inline std::string minisign_file_signature(const std::filesystem::path& file,
                                           const std::string& key_name = "update-test") {
    const std::filesystem::path signature_file = file.string() + ".minisig";
    int status = run_program({"minisign", "-S", "-s", update_fixture(key_name + ".key").string(), "-m", file.string(),
                              "-x", signature_file.string(), "-t", "test release"});
    std::string signature = status == 0 ? read_file_bytes(signature_file) : std::string();
    std::filesystem::remove(signature_file);
    return base64_of(signature);
}

// SHA-256 of a file as 64 lower-case hexadecimal characters, read piece by piece.
inline std::string file_sha256(const std::filesystem::path& file) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::ifstream input(file, std::ios::binary);
    std::string buffer(1 << 20, '\0');
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || input.gcount() > 0)
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(input.gcount()));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// The peak of this process's resident memory is measured from here on (Linux resets it on request).
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
inline long status_kilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

}  // namespace pellora::testing
