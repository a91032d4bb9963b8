#pragma once

#include <cstdint>
#include <string_view>

namespace pellora {

// Why the engine's process behind a page (the window's own or a site's) ended.
enum class PageProcessEnd : std::uint8_t {
    Crashed,           // it crashed or was killed
    OutOfMemory,       // the engine ended it for using too much memory
    EndedUnanswering,  // the program ended it because it did not answer, or kept the processor busy while hidden
    MemoryReclaimed,   // the kernel ended it when memory ran out, which another page or program may have taken
};

// Why the process ended, as the user is told, after what ended ("ChatGPT 的页面", "界面进程"). An end for want of
// memory the kernel reclaimed blames the want, not the page.
constexpr std::string_view page_process_end_text(PageProcessEnd cause) {
    switch (cause) {
        case PageProcessEnd::OutOfMemory: return "占用内存过多被停止";
        case PageProcessEnd::EndedUnanswering: return "长时间无响应，已将其停止";
        case PageProcessEnd::MemoryReclaimed: return "因系统内存不足被停止";
        case PageProcessEnd::Crashed: break;
    }
    return "意外停止";
}

}  // namespace pellora
