/*
 * Trims the engine's right-click menus through two "context-menu" signal handlers, one for the web
 * UI's view and one for a site's view. Both pass a predicate on the item's stock action to
 * filter_menu, which first drops the refused items and then tidies the separators left behind. A
 * handler that returns TRUE keeps the menu from showing, so each returns TRUE once nothing is
 * left.
 */
#include "platform/gtk/gtk_context_menus.h"

#include <vector>

namespace pellora {
namespace {

// Any other action is dropped, including custom items, whose stock action falls to the default
// case.
bool kept_in_shell_field(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
        default: return false;
    }
}

// A null address, as when the hit has no link, image or media, is not a web address.
bool is_web_address(const char* uri) {
    return uri != nullptr && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

// The hit is read only for the download actions, to get the address behind the clicked element.
bool kept_in_site_page(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
    switch (action) {
        // Windows of the engine's own, outside the program's rules for pages that open windows.
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        // Would turn the program's window, not the page, to full screen.
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return false;
        // A web address goes to the save dialog and through the proxy like any download; a file the page made
        // itself is saved only on a click in the page.
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return is_web_address(webkit_hit_test_result_get_link_uri(hit));
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return is_web_address(webkit_hit_test_result_get_image_uri(hit));
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return is_web_address(webkit_hit_test_result_get_media_uri(hit));
        default: return true;
    }
}

// Removes the items `keep` refuses, then the separators left at either end or next to each other.
template <class Keep>
void filter_menu(WebKitContextMenu* menu, Keep keep) {
    // Items are gathered first and removed after the walk, since removing one while walking the
    // menu's own list would leave entry->next dangling.
    std::vector<WebKitContextMenuItem*> doomed;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        if (!webkit_context_menu_item_is_separator(item) && !keep(webkit_context_menu_item_get_stock_action(item)))
            doomed.push_back(item);
    }
    for (WebKitContextMenuItem* item : doomed) webkit_context_menu_remove(menu, item);
    doomed.clear();
    // after_item records whether any item has been kept so far, and pending_separator holds one
    // separator after the last item, kept only if another item follows. For example, [sep, A, sep,
    // sep, B, sep] loses its first separator (no item yet), then the second of the pair after A,
    // and finally the trailing one at the end, leaving [A, sep, B].
    bool after_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_item || pending_separator) {
                doomed.push_back(item);
            } else {
                pending_separator = item;
            }
            continue;
        }
        after_item = true;
        pending_separator = nullptr;
    }
    // A separator still pending has no item after it.
    if (pending_separator) doomed.push_back(pending_separator);
    for (WebKitContextMenuItem* item : doomed) webkit_context_menu_remove(menu, item);
}

}  // namespace

void limit_shell_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean {
                         // Outside an editable element the menu never shows.
                         if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
                         filter_menu(menu, kept_in_shell_field);
                         // A field whose menu lost every item shows nothing rather than an empty
                         // popup.
                         return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     nullptr);
}

void limit_site_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean {
                         // Capturing hit is sound because filter_menu calls the predicate only
                         // within this handler, while the hit result is alive.
                         filter_menu(menu, [hit](WebKitContextMenuAction action) {
                             return kept_in_site_page(action, hit);
                         });
                         return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     nullptr);
}

}  // namespace pellora
