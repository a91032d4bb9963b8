#include <gtest/gtest.h>

#include <fstream>

#include "support/test_home.h"
#include "updates/updater.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// The reason a failed setup left is shown once by the version it started again, then it is gone.
TEST(SetupFailure, IsToldOnceAtTheNextStart) {
    testing::TemporaryHome home;
    const fs::path report = home.root() / "install-failed.txt";
    const std::pair<std::string, std::string> cases[] = {
        {"安装包已损坏（校验值不符），未做任何更改。请重新下载。\n",
         "更新未能安装：安装包已损坏（校验值不符），未做任何更改。请重新下载。"},
        {"\n", "更新未能安装：安装程序没有说明原因"},
    };
    for (const auto& [written, told] : cases) {
        std::ofstream(report) << written;
        EXPECT_EQ(take_setup_failure(report), told);
        EXPECT_FALSE(fs::exists(report));
        EXPECT_EQ(take_setup_failure(report), std::nullopt);
    }
}

}  // namespace
}  // namespace pellora
