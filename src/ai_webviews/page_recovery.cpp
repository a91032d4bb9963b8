#include "ai_webviews/page_recovery.h"

#include "ai_webviews/ai_view_labels.h"
#include "config/ai_sites.h"
#include "shell/load_error_page.h"

namespace pellora {
namespace {

// What the notices call the view's page: "ChatGPT 的页面" for a site's view, "网页" for any other.
std::string page_of(std::string_view label) {
    if (is_ai_view_label(label)) {
        const std::string_view id = label.substr(ai_view_prefix.size());
        for (const AiSite& site : AI_SITE_TABLE)
            if (ai_site_id_text(site.id) == id) return std::string(site.label) + " 的页面";
    }
    return "网页";
}

std::string notice(const std::string& page, const PageProcessEnding& ending, bool reloads) {
    if (!reloads) return page + "接连意外停止，已不再自动重新加载，可在页面中点击“重新加载”再试。";
    const std::string next = ending.hidden ? "切换到它时会重新加载。" : "已重新加载。";
    switch (ending.cause) {
        case PageProcessEnd::OutOfMemory: return page + "占用内存过多被停止，" + next;
        case PageProcessEnd::EndedUnanswering: return page + "在后台长时间无响应，已将其停止，" + next;
        case PageProcessEnd::MemoryReclaimed: return page + "因系统内存不足被停止，" + next;
        case PageProcessEnd::Crashed: break;
    }
    return page + "意外停止，" + next;
}

}  // namespace

bool PageReloadBudget::take(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= page_reload_window) reloads_.pop_front();
    if (reloads_.size() >= static_cast<std::size_t>(page_reload_limit)) return false;
    reloads_.push_back(now);
    return true;
}

PageRecovery recover_page(std::string_view label, const PageProcessEnding& ending, PageReloadBudget& budget,
                          PageReloadBudget::Clock::time_point now,
                          const std::function<void(const std::string& text)>& tell_user) {
    // Neither the host's end of a hidden page nor the system's reclaiming of a hidden page's memory is the
    // page's fault, and a hidden page loads again only when shown, so neither can run in a loop.
    const bool costs_nothing = ending.cause == PageProcessEnd::EndedUnanswering ||
                               (ending.cause == PageProcessEnd::MemoryReclaimed && ending.hidden);
    const bool reloads = costs_nothing || budget.take(now);
    if (tell_user) tell_user(notice(page_of(label), ending, reloads));
    if (reloads) return {};
    return {load_error_page(LoadError{LoadErrorKind::PageKeptEnding, ending.url, false, std::nullopt, ""})};
}

}  // namespace pellora
