#include "platform/file_reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "platform/atomic_file.h"
#include "support/test_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Whatever stands at a file's name, a bounded read answers at once (a FIFO without a writer, a device without
// end), and only a regular file within the bound is read.
TEST(FileReading, OnlyARegularFileWithinTheBoundIsRead) {
    testing::TemporaryHome home;
    const fs::path at = home.root() / "file";
    const fs::path fifo = home.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void()> plant;
        FileReadState state;
        std::string bytes;
    };
    const Case cases[] = {
        {"nothing", [] {}, FileReadState::Missing, ""},
        {"dangling_link", [&] { fs::create_symlink(home.root() / "gone", at); }, FileReadState::Missing, ""},
        {"exactly_the_bound", [&] { std::ofstream(at) << "12345678"; }, FileReadState::Read, "12345678"},
        {"one_byte_more", [&] { std::ofstream(at) << "123456789"; }, FileReadState::TooLarge, ""},
        {"link_to_a_regular_file",
         [&] {
             std::ofstream(home.root() / "real") << "kept";
             fs::create_symlink(home.root() / "real", at);
         },
         FileReadState::Read, "kept"},
        {"fifo_without_writer", [&] { fs::create_symlink(fifo, at); }, FileReadState::NotRegular, ""},
        {"dev_zero", [&] { fs::create_symlink("/dev/zero", at); }, FileReadState::NotRegular, ""},
        {"folder", [&] { fs::create_directory(at); }, FileReadState::NotRegular, ""},
        {"sparse_gigabyte",
         [&] {
             std::ofstream(at) << "x";
             fs::resize_file(at, std::uint64_t{1} << 30);
         },
         FileReadState::TooLarge, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.plant();
        BoundedRead read = read_bounded_file(at, 8);
        EXPECT_EQ(read.state, test.state);
        EXPECT_EQ(read.bytes, test.bytes);
        // The unbounded readers refuse what is no regular file as well, and never wait on it.
        if (test.state == FileReadState::NotRegular) {
            EXPECT_FALSE(read_file_start(at, 8).ok());
            EXPECT_FALSE(read_file_in_chunks(at, [](std::string_view) {}).ok());
            EXPECT_FALSE(MappedFile::open(at).ok());
        }
        std::error_code ignored;
        fs::remove_all(at, ignored);
        fs::remove(home.root() / "real", ignored);
    }
}

// A failed write names the file and says what the user can do, never only the system's sentence.
TEST(FileReading, WriteFailuresNameTheFileAndTheWayOut) {
    const fs::path file = "/home/用户/.config/com.local.pellora/config.json";
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "磁盘空间不足"}, {EDQUOT, "磁盘空间不足"}, {EROFS, "只读"}, {EACCES, "没有权限"}, {EPERM, "没有权限"},
    };
    for (const auto& [code, said] : cases) {
        const std::string text = write_failure_text(code, file);
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
        EXPECT_NE(text.find("再试"), std::string::npos) << text;
    }
    EXPECT_NE(write_failure_text(EIO, file).find(file.string()), std::string::npos);
}

}  // namespace
}  // namespace pellora
