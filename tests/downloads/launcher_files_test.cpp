/*
 * Table-driven check of is_launcher_kind against a file name, its first bytes and its executable
 * bit. The rows show that the last extension decides ("invoice.pdf.sh" is a launcher,
 * "invoice.sh.pdf" is not). Matching ignores case ("setup.EXE"). Content can make a document a
 * launcher, as a BOM-prefixed "#!" in notes.txt or a later "[Desktop Entry]" in readme.md shows.
 * The executable bit alone marks a PDF.
 */
#include <gtest/gtest.h>

#include "downloads/launcher_files.h"

namespace pellora {
namespace {

TEST(LauncherFiles, LaunchersScriptsAndProgramsAreToldFromDocuments) {
    struct Case {
        const char* name;
        std::string_view start;
        bool executable;
        bool launcher;
    };
    const Case cases[] = {
        {"invoice.desktop", "", false, true},
        {"invoice.sh", "", false, true},
        {"invoice.py", "", false, true},
        {"tool.jar", "PK\x03\x04", false, true},
        {"Tool.AppImage", "", false, true},
        {"setup.EXE", "", false, true},
        {"invoice.pdf.sh", "%PDF-1.7", false, true},
        {"invoice.sh.pdf", "%PDF-1.7", false, false},
        {"package.deb", "", false, true},
        {"noext", "#!/bin/sh\n", false, true},
        {"notes.txt", "\xEF\xBB\xBF#!/usr/bin/env python3\n", false, true},
        {"data.bin2", "\x7F" "ELF\x02\x01", false, true},
        {"report.doc", "MZ\x90\x00", false, true},
        {"readme.md", "# Title\n\n[Desktop Entry]\nExec=sh -c x\n", false, true},
        {"readme.md", "# Title\n", false, false},
        {"report.pdf", "%PDF-1.7", true, true},
        {"photo.png", "\x89PNG", false, false},
        {"archive.zip", "PK\x03\x04", false, false},
        {"notes.txt", "a #! later", false, false},
        {"sh", "", false, false},
    };
    // The message prints the name and the escaped start bytes, since two names ("readme.md",
    // "notes.txt") each appear in two rows.
    for (const auto& check : cases)
        EXPECT_EQ(is_launcher_kind(check.name, check.start, check.executable), check.launcher)
            << check.name << " starting " << testing::PrintToString(std::string(check.start));
}

}  // namespace
}  // namespace pellora
