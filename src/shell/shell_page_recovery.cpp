/*
 * Decides what follows when the shell page's process ends: reload while budget_ grants one at
 * `now`, else reset it and show the failure page. That page's button replaces itself with the
 * shell page's address.
 */
#include "shell/shell_page_recovery.h"

#include <nlohmann/json.hpp>

namespace pellora {

ShellPageRecovery::Step ShellPageRecovery::process_ended(std::chrono::steady_clock::time_point now) {
    if (budget_.take(now)) return Step::Reload;
    // The user's own reload from the failure page gets a full round again.
    budget_.reset();
    return Step::ShowFailure;
}

std::string shell_page_failure_html(std::string_view page_address) {
    // The address reaches the script only as a JSON string.
    const std::string target = nlohmann::json(std::string(page_address)).dump();
    // location.replace swaps the failure page out of history instead of adding an entry after it.
    return R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Pellora</title><style>
:root{color-scheme:light dark;font-family:sans-serif}
body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:Canvas;color:CanvasText}
main{max-width:320px;padding:24px;text-align:center;line-height:1.6}
button{margin-top:16px;padding:8px 20px;font-size:14px;border-radius:8px;border:1px solid #888;cursor:pointer}
</style></head><body><main data-testid="shell-page-failed"><h1 style="font-size:18px">界面多次意外结束</h1>
<p>Pellora 的界面进程接连意外结束，已停止自动重新加载。AI 网页不受影响。请点击下方按钮重新加载界面；若仍然如此，请从托盘菜单退出后重新启动 Pellora。</p>
<button type="button" id="reload">重新加载界面</button></main><script>
document.getElementById("reload").addEventListener("click", () => location.replace()" +
           target + R"());
</script></body></html>)";
}

}  // namespace pellora
