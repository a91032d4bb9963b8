/*
 * Tests paints_on_cpu, which is given a device folder and a forced-software value, with one table
 * of cases. Each case builds its own folder holding at most one entry. The CPU is chosen unless a
 * renderD entry is present. A software value of "1" or "TRUE" forces the CPU, while "0", "" and
 * "no" do not.
 */
#include "platform/gtk/engine_painting.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_home.h"

namespace pellora {
namespace {

struct PaintingCase {
    const char* what;
    // A null always_software stands for the setting being unset.
    const char* device;   // the one entry of the device folder, or null for an empty folder
    bool device_dangles;  // the entry is a link to nothing
    bool folder_exists;
    const char* always_software;
    bool on_cpu;
};

TEST(EnginePainting, TheCpuPaintsWhereOpenGlCanOnlyBeSoftware) {
    const PaintingCase cases[] = {
        {"a GPU render node", "renderD128", false, true, nullptr, false},
        {"a display card without a render node", "card0", false, true, nullptr, true},
        {"an empty device folder", nullptr, false, true, nullptr, true},
        {"no device folder at all", nullptr, false, false, nullptr, true},
        {"a render node, software forced", "renderD128", false, true, "1", true},
        {"a render node, software forced in words", "renderD128", false, true, "TRUE", true},
        {"a render node, software switched off", "renderD128", false, true, "0", false},
        {"a render node, software set but empty", "renderD128", false, true, "", false},
        {"a render node, software said no", "renderD128", false, true, "no", false},
        {"a render node that links to nothing", "renderD128", true, true, nullptr, true},
    };
    testing::TemporaryHome home;
    int made = 0;
    for (const PaintingCase& test : cases) {
        // Each case gets a fresh numbered folder, so entries from earlier cases cannot leak in.
        const auto folder = home.root() / ("dri-" + std::to_string(++made));
        if (test.folder_exists) std::filesystem::create_directories(folder);
        // The link points at a target that is never created. An empty regular file named
        // renderD128, as made below, is enough to count as a render node.
        if (test.device != nullptr && test.device_dangles)
            std::filesystem::create_symlink(folder / "gone", folder / test.device);
        else if (test.device != nullptr)
            std::ofstream(folder / test.device) << "";
        EXPECT_EQ(paints_on_cpu(folder, test.always_software), test.on_cpu) << test.what;
    }
}

}  // namespace
}  // namespace pellora
