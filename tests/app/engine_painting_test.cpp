#include <gtest/gtest.h>

#include <fstream>

#include "platform/gtk/engine_painting.h"
#include "support/test_home.h"

namespace pellora {
namespace {

struct PaintingCase {
    const char* what;
    const char* device;  // the one entry of the device folder, or null for an empty folder
    bool folder_exists;
    const char* always_software;
    bool on_cpu;
};

TEST(EnginePainting, TheCpuPaintsWhereOpenGlCanOnlyBeSoftware) {
    const PaintingCase cases[] = {
        {"a GPU render node", "renderD128", true, nullptr, false},
        {"a display card without a render node", "card0", true, nullptr, true},
        {"an empty device folder", nullptr, true, nullptr, true},
        {"no device folder at all", nullptr, false, nullptr, true},
        {"a render node, software forced", "renderD128", true, "1", true},
        {"a render node, software forced in words", "renderD128", true, "TRUE", true},
        {"a render node, software switched off", "renderD128", true, "0", false},
        {"a render node, software set but empty", "renderD128", true, "", false},
        {"a render node, software said no", "renderD128", true, "no", false},
    };
    testing::TemporaryHome home;
    int made = 0;
    for (const PaintingCase& test : cases) {
        const auto folder = home.root() / ("dri-" + std::to_string(++made));
        if (test.folder_exists) std::filesystem::create_directories(folder);
        if (test.device != nullptr) std::ofstream(folder / test.device) << "";
        EXPECT_EQ(paints_on_cpu(folder, test.always_software), test.on_cpu) << test.what;
    }
}

}  // namespace
}  // namespace pellora
