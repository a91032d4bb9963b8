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
    // Only a hidden page is ended for not answering: a shown one is loaded afresh when the user reloads it.
    const std::string where = ending.cause == PageProcessEnd::EndedUnanswering ? "在后台" : "";
    return page + where + std::string(page_process_end_text(ending.cause)) + "，" + next;
}

}  // namespace

PageRecovery recover_page(std::string_view label, const PageProcessEnding& ending, RestartBudget& budget,
                          RestartBudget::Clock::time_point now,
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
