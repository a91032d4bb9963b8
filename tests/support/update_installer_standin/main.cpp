// Stands in for an update installer in tests: records how it was started, then ends.
// The record goes to the file named by PELLORA_TEST_INSTALLER_RECORD, as one JSON object.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Open descriptors other than the one listing them.
std::string open_descriptors() {
    std::string list = "[";
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "[]";
    // The open directory stream holds its own descriptor, which would otherwise show in the list.
    const int own = ::dirfd(folder);
    bool first = true;
    while (dirent* entry = ::readdir(folder)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        list += (first ? "" : ",") + std::to_string(fd);
        first = false;
    }
    ::closedir(folder);
    return list + "]";
}

std::string file_size(const char* path) {
    std::ifstream input(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so its size is reported as 0.
    std::string bytes((std::istreambuf_iterator<char>(input)), {});
    return std::to_string(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string descriptors = open_descriptors();  // before this program opens anything itself
    const char* record = std::getenv("PELLORA_TEST_INSTALLER_RECORD");
    if (record == nullptr) return 2;
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the one byte held back keep the path
    // terminated.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0) return 3;
    struct stat file {}, folder {};
    ::stat(self, &file);
    std::string folder_path = std::string(self).substr(0, std::string(self).rfind('/'));
    ::stat(folder_path.c_str(), &folder);

    std::string arguments = "[";
    for (int i = 0; i < argc; ++i) arguments += (i ? "," : "") + quoted(argv[i]);
    arguments += "]";
    std::ofstream out(std::string(record) + ".part");
    out << "{\"argv\":" << arguments << ",\"exe\":" << quoted(self) << ",\"size\":" << file_size(self)
        << ",\"fileMode\":" << (file.st_mode & 07777) << ",\"folderMode\":" << (folder.st_mode & 07777)
        << ",\"session\":" << ::getsid(0) << ",\"descriptors\":" << descriptors << "}";
    out.close();
    // The record is written under a second name and renamed into place, so a reader never sees it
    // half written.
    std::rename((std::string(record) + ".part").c_str(), record);
    return 0;
}
