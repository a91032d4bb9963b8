#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.h"

namespace pellora {

class TransferRegistry;

// How a hand-over to the desktop ended: nothing, or a Chinese text of what failed (the system's own text goes to
// the log only). Called once, on the main loop.
using DesktopHandOverDone = std::function<void(Status)>;

// Both calls start their work on the main loop and return at once; nothing ever waits for the desktop's answer
// (a file manager may take seconds). They register with `transfers` (which must outlive them), are stopped with
// those transfers when the program ends, and then finish with a failure. Safe from any thread.

// Opens a local file or folder with the desktop's default application (GIO, never a shell).
void open_with_default_application(TransferRegistry& transfers, const std::filesystem::path& path,
                                   DesktopHandOverDone done);

// Hands an address to the desktop's default handler for its scheme (the system browser, the mail program), through
// GIO and never through a shell; the caller has checked the address.
void open_address_with_default_handler(TransferRegistry& transfers, const std::string& address,
                                       DesktopHandOverDone done);

// Shows `file` selected in the session's file manager (org.freedesktop.FileManager1.ShowItems); when the file is
// gone or no file manager answers, opens `folder` instead, whose failure is the error.
void show_in_file_manager(TransferRegistry& transfers, const std::filesystem::path& file,
                          const std::filesystem::path& folder, DesktopHandOverDone done);

}  // namespace pellora
