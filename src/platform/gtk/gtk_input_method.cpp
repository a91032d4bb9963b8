/*
 * Gives a web view an engine input-method context that passes every engine call to a GTK
 * multi-context and re-emits that context's signals as the engine's own. use_toplevel_input_method
 * creates the object and ties it weakly to the view. It keeps the GTK context's client window on
 * the toplevel's window through realize and unrealize, then hands the object to the view and drops
 * its own reference. The engine drives it through the virtuals installed in class_init: keys,
 * focus, surrounding text, preedit and caret area. The caret comes from the engine's reports,
 * shifted back by the view's allocation, or from a page script whose answer is zoomed and clamped
 * to the view. Once the engine reports, page answers are ignored until the next focus-in.
 */
#include "platform/gtk/gtk_input_method.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace pellora {
namespace {

// An engine input-method context that hands everything to one GTK multi-context (so the user's input method,
// whichever it is, is used) with the toplevel's window as the GTK context's client window.
struct ToplevelInputMethod {
    // The parent instance must come first so the GObject casts between this struct and
    // WebKitInputMethodContext line up.
    WebKitInputMethodContext parent;
    // Created in instance_init and released in finalize; every virtual below forwards to it.
    GtkIMContext* context;
    GtkWidget* view;  // weak: the view owns this context
    // A pointer, because GObject allocates instances without running C++ constructors, so a
    // std::string member would never be built. It holds the last surrounding text so
    // retrieve-surrounding can be answered without the engine.
    std::string* surrounding;
    // Byte index into *surrounding, never past its size.
    int surrounding_cursor;
    // Whether the page is asked for its caret, and whether the engine has reported one since the field took the
    // keyboard (then its report is used).
    bool ask_page;
    // Cleared on every focus-in and set by notify_cursor_area; it is checked again when a page
    // answer arrives, because the engine may report while the script runs.
    bool engine_reported;
};

// Adds no virtuals of its own; it exists for the class size given at type registration.
struct ToplevelInputMethodClass {
    WebKitInputMethodContextClass parent_class;
};

// Declared ahead because from() and the callbacks need the type before its registration below.
GType toplevel_input_method_get_type();

// Checked downcast that every virtual and signal callback uses to reach the instance fields.
ToplevelInputMethod* from(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, toplevel_input_method_get_type(), ToplevelInputMethod);
}

// Defined below, with the script it runs.
void ask_page_for_caret(ToplevelInputMethod* self);

// gtk_widget_get_toplevel returns the topmost ancestor even when that is not a toplevel (for
// example, the view itself while unparented), so the second test turns that case into null.
GtkWidget* toplevel_of(GtkWidget* view) {
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(view) : nullptr;
    return toplevel && gtk_widget_is_toplevel(toplevel) ? toplevel : nullptr;
}

// Passes null while the toplevel is missing or unrealized, which detaches the GTK context instead
// of leaving it on an old window.
void attach_client_window(ToplevelInputMethod* self) {
    GtkWidget* toplevel = toplevel_of(self->view);
    GdkWindow* window = toplevel && gtk_widget_get_realized(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
    gtk_im_context_set_client_window(self->context, window);
}

// Free form, and any value not listed, ends at GTK's free-form purpose.
GtkInputPurpose gtk_purpose(WebKitInputPurpose purpose) {
    switch (purpose) {
        case WEBKIT_INPUT_PURPOSE_DIGITS: return GTK_INPUT_PURPOSE_DIGITS;
        case WEBKIT_INPUT_PURPOSE_NUMBER: return GTK_INPUT_PURPOSE_NUMBER;
        case WEBKIT_INPUT_PURPOSE_PHONE: return GTK_INPUT_PURPOSE_PHONE;
        case WEBKIT_INPUT_PURPOSE_URL: return GTK_INPUT_PURPOSE_URL;
        case WEBKIT_INPUT_PURPOSE_EMAIL: return GTK_INPUT_PURPOSE_EMAIL;
        case WEBKIT_INPUT_PURPOSE_PASSWORD: return GTK_INPUT_PURPOSE_PASSWORD;
        case WEBKIT_INPUT_PURPOSE_FREE_FORM: break;
    }
    return GTK_INPUT_PURPOSE_FREE_FORM;
}

// Each listed engine hint is mapped to its GTK counterpart one at a time; any other engine hint
// bit is left out of the result.
GtkInputHints gtk_hints(WebKitInputHints hints) {
    unsigned result = GTK_INPUT_HINT_NONE;
    if (hints & WEBKIT_INPUT_HINT_SPELLCHECK) result |= GTK_INPUT_HINT_SPELLCHECK;
    if (hints & WEBKIT_INPUT_HINT_LOWERCASE) result |= GTK_INPUT_HINT_LOWERCASE;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_CHARS) result |= GTK_INPUT_HINT_UPPERCASE_CHARS;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_WORDS) result |= GTK_INPUT_HINT_UPPERCASE_WORDS;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES) result |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
    if (hints & WEBKIT_INPUT_HINT_INHIBIT_OSK) result |= GTK_INPUT_HINT_INHIBIT_OSK;
    return static_cast<GtkInputHints>(result);
}

// Pango ranges are byte offsets while the engine's underlines count characters, hence
// g_utf8_pointer_to_offset: for a six-byte preedit of two three-byte characters, an underline over
// bytes 3..6 becomes characters 1..2.
void get_preedit(WebKitInputMethodContext* base, char** text, GList** underlines, guint* cursor_offset) {
    ToplevelInputMethod* self = from(base);
    char* preedit = nullptr;
    PangoAttrList* attributes = nullptr;
    int cursor = 0;
    gtk_im_context_get_preedit_string(self->context, &preedit, &attributes, &cursor);
    // An empty string instead of null, so strlen below and the text out-parameter always get a
    // valid string.
    if (preedit == nullptr) preedit = g_strdup("");
    if (underlines) {
        *underlines = nullptr;
        const int length = static_cast<int>(std::strlen(preedit));
        PangoAttrIterator* ranges = attributes ? pango_attr_list_get_iterator(attributes) : nullptr;
        if (ranges) {
            do {
                // A `continue` in a do-while jumps to the loop condition, so a range without an
                // underline still advances the iterator.
                auto* underline = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(ranges, PANGO_ATTR_UNDERLINE));
                if (underline == nullptr || underline->value == PANGO_UNDERLINE_NONE) continue;
                int start = 0, end = 0;
                pango_attr_iterator_range(ranges, &start, &end);
                // Keeps offsets inside the string before the pointer arithmetic; Pango's last
                // range ends at G_MAXINT, which clamps to length, and end clamped from start never
                // runs backwards.
                start = CLAMP(start, 0, length);
                end = CLAMP(end, start, length);
                auto* mark = webkit_input_method_underline_new(
                    static_cast<guint>(g_utf8_pointer_to_offset(preedit, preedit + start)),
                    static_cast<guint>(g_utf8_pointer_to_offset(preedit, preedit + end)));
                // Pango colour channels run 0..65535 and GdkRGBA's run 0..1, so 32768 becomes
                // about 0.5; alpha is always opaque.
                if (auto* colour = reinterpret_cast<PangoAttrColor*>(
                        pango_attr_iterator_get(ranges, PANGO_ATTR_UNDERLINE_COLOR))) {
                    GdkRGBA rgba{colour->color.red / 65535.0, colour->color.green / 65535.0,
                                 colour->color.blue / 65535.0, 1.0};
                    webkit_input_method_underline_set_color(mark, &rgba);
                }
                *underlines = g_list_prepend(*underlines, mark);
            } while (pango_attr_iterator_next(ranges));
            pango_attr_iterator_destroy(ranges);
            *underlines = g_list_reverse(*underlines);
        }
    }
    if (attributes) pango_attr_list_unref(attributes);
    // GTK's cursor is an int and the engine's is unsigned, so a negative one becomes 0.
    if (cursor_offset) *cursor_offset = static_cast<guint>(std::max(cursor, 0));
    // The caller owns the preedit string when it asked for text; otherwise it is freed here.
    if (text) {
        *text = preedit;
    } else {
        g_free(preedit);
    }
}

// TRUE means the input method took the key, so the engine does not handle it as well.
gboolean filter_key_event(WebKitInputMethodContext* base, GdkEventKey* event) {
    return gtk_im_context_filter_keypress(from(base)->context, event);
}

void notify_focus_in(WebKitInputMethodContext* base) {
    ToplevelInputMethod* self = from(base);
    // A field that has just taken the keyboard has no engine report yet, so the page may be asked
    // at once.
    self->engine_reported = false;
    gtk_im_context_focus_in(self->context);
    ask_page_for_caret(self);
}
void notify_focus_out(WebKitInputMethodContext* base) { gtk_im_context_focus_out(from(base)->context); }

// The caret in the view's coordinates, given to the input method in the client window's, the toplevel's.
void place_caret(ToplevelInputMethod* self, int x, int y, int width, int height) {
    // A null view means the weak pointer was cleared when the view went away.
    if (self->view == nullptr) return;
    GdkRectangle area{x, y, width, height};
    GtkWidget* toplevel = toplevel_of(self->view);
    // When the view is itself the toplevel, its coordinates already are the client window's.
    if (toplevel && toplevel != self->view)
        gtk_widget_translate_coordinates(self->view, toplevel, x, y, &area.x, &area.y);
    gtk_im_context_set_cursor_location(self->context, &area);
}

void notify_cursor_area(WebKitInputMethodContext* base, int x, int y, int width, int height) {
    ToplevelInputMethod* self = from(base);
    if (self->view == nullptr) return;
    // From here until the next focus-in, page answers are dropped, both those in flight and later
    // ones.
    self->engine_reported = true;
    // The engine moves the caret by the view's allocation, which is relative to the view's parent window, not
    // to the view: taken off again, the caret is in the view's own coordinates. For a view at its window's
    // corner (the web UI's) that changes nothing; a site's view stands below the title bar.
    GtkAllocation allocation;
    gtk_widget_get_allocation(self->view, &allocation);
    // Example: a view allocated at (0, 40) below a title bar gets an engine caret at y 140;
    // place_caret receives y 100, which the translation then turns into the toplevel's y 140.
    place_caret(self, x - allocation.x, y - allocation.y, width, height);
}

// The caret in the view's CSS pixels, [x, y, width, height]. A text field keeps its caret out of the page's
// selection (which then stands at the field's edge), so a copy of the field's text up to the caret, laid out
// with the field's box and font and gone again at once, tells where it is; in other editable content the
// collapsed selection's box does. Else the focused element's first line. It runs in a world of its own, so the
// page's scripts neither see nor replace it.
constexpr const char* caret_script = R"((() => {
  let field = document.activeElement;
  while (field && field.shadowRoot && field.shadowRoot.activeElement) field = field.shadowRoot.activeElement;
  const textField = field && (field.tagName === "TEXTAREA" ||
      (field.tagName === "INPUT" && typeof field.selectionEnd === "number" && field.selectionEnd !== null));
  if (textField) {
    const style = getComputedStyle(field);
    const whole = field.getBoundingClientRect();
    const copy = document.createElement("div");
    for (const name of ["boxSizing", "width", "paddingTop", "paddingRight", "paddingBottom", "paddingLeft",
                        "borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth", "borderStyle",
                        "fontFamily", "fontSize", "fontStyle", "fontVariant", "fontWeight", "fontStretch",
                        "lineHeight", "letterSpacing", "wordSpacing", "textIndent", "textTransform", "tabSize",
                        "wordBreak", "overflowWrap", "direction", "textAlign"])
      copy.style[name] = style[name];
    copy.style.position = "fixed";
    copy.style.left = "0";
    copy.style.top = "0";
    copy.style.visibility = "hidden";
    copy.style.overflow = "hidden";
    copy.style.whiteSpace = field.tagName === "TEXTAREA" ? "pre-wrap" : "pre";
    if (field.tagName === "TEXTAREA") copy.style.overflowWrap = style.overflowWrap || "break-word";
    copy.textContent = field.value.slice(0, field.selectionEnd);
    const mark = document.createElement("span");
    mark.textContent = "\u200b";
    copy.appendChild(mark);
    document.documentElement.appendChild(copy);
    const line = mark.getBoundingClientRect();
    copy.remove();
    const top = whole.top + line.top - field.scrollTop;
    return [whole.left + line.left - field.scrollLeft, top, 1, line.height];
  }
  let box = null;
  const selection = getSelection();
  if (selection && selection.rangeCount > 0) {
    const boxes = selection.getRangeAt(0).getClientRects();
    if (boxes.length > 0) box = boxes[boxes.length - 1];
  }
  if ((!box || box.height === 0) && field && field !== document.body && field.getBoundingClientRect) {
    const whole = field.getBoundingClientRect();
    box = { left: whole.left + 4, top: whole.top + 2, height: Math.min(whole.height, 22) };
  }
  return box ? [box.left, box.top, 1, box.height] : null;
})())";
// Every query passes the same world name, so all caret scripts share one world apart from the
// page's.
constexpr const char* caret_world = "pellora-caret";

void ask_page_for_caret(ToplevelInputMethod* self) {
    // Asking is skipped unless the page is to be asked, the engine has not yet reported, and the
    // view still exists.
    if (!self->ask_page || self->engine_reported || self->view == nullptr) return;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(self->view), caret_script, -1, caret_world, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            ToplevelInputMethod* method = from(data);
            // Errors are discarded: a failed script, or one that returns null, leaves the caret
            // where it was.
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (value && jsc_value_is_array(value) && !method->engine_reported && method->view != nullptr) {
                // The page chose these numbers: only a place inside the view is taken.
                const int view_width = gtk_widget_get_allocated_width(method->view);
                const int view_height = gtk_widget_get_allocated_height(method->view);
                // The page's pixels are the view's at its zoom (sites are zoomed to the view's width).
                const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
                int part[4] = {0, 0, 0, 0};
                bool numbers = true;
                for (guint index = 0; index < 4; ++index) {
                    JSCValue* item = jsc_value_object_get_property_at_index(value, index);
                    // A single non-number rejects the whole answer, but each item is still read
                    // and released.
                    numbers = numbers && jsc_value_is_number(item);
                    // Width (index 2) is left unzoomed: at zoom 1.5 the answer [100, 20, 1, 18]
                    // becomes 150, 30, 1, 27.
                    const double number = numbers ? jsc_value_to_double(item) * (index == 2 ? 1.0 : zoom) : 0.0;
                    // Clamping to ±1e6 before lround keeps the int conversion in range; NaN and
                    // infinities become 0.
                    part[index] =
                        std::isfinite(number) ? static_cast<int>(std::lround(std::clamp(number, -1e6, 1e6))) : 0;
                    g_object_unref(item);
                }
                if (numbers) {
                    // Keeps the point inside the view: in an 800-pixel-wide view, x 1200 becomes
                    // 799. Width stays within 1..4 and height within 1..64.
                    const int x = CLAMP(part[0], 0, std::max(view_width - 1, 0));
                    const int y = CLAMP(part[1], 0, std::max(view_height - 1, 0));
                    place_caret(method, x, y, CLAMP(part[2], 1, 4), CLAMP(part[3], 1, 64));
                }
            }
            if (value) g_object_unref(value);
            // Releases the reference taken when the script was started.
            g_object_unref(method);
        },
        g_object_ref(self));
}

// The last argument, the selection bound, is not used.
void notify_surrounding(WebKitInputMethodContext* base, const char* text, guint length, guint cursor_index,
                        guint) {
    ToplevelInputMethod* self = from(base);
    // Copied with the given length, since the text need not end at it; null text gives an empty
    // string.
    self->surrounding->assign(text ? text : "", text ? length : 0);
    // A cursor past the text is pulled back: cursor 10 in six bytes of text gives 6.
    self->surrounding_cursor = static_cast<int>(std::min<std::size_t>(cursor_index, self->surrounding->size()));
    gtk_im_context_set_surrounding(self->context, self->surrounding->c_str(),
                                   static_cast<int>(self->surrounding->size()), self->surrounding_cursor);
}

void set_enable_preedit(WebKitInputMethodContext* base, gboolean enabled) {
    gtk_im_context_set_use_preedit(from(base)->context, enabled);
}

void reset(WebKitInputMethodContext* base) { gtk_im_context_reset(from(base)->context); }

void finalize(GObject* object) {
    ToplevelInputMethod* self = from(object);
    // Only a live view still holds the weak pointer; a destroyed view has already cleared it.
    if (self->view) g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    // The window is detached before the GTK context is released.
    gtk_im_context_set_client_window(self->context, nullptr);
    g_object_unref(self->context);
    delete self->surrounding;
    // Chains up last, after this object's own fields are freed.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Only these virtuals are overridden; the engine's defaults cover the rest.
void class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* context_class = static_cast<WebKitInputMethodContextClass*>(klass);
    context_class->set_enable_preedit = set_enable_preedit;
    context_class->get_preedit = get_preedit;
    context_class->filter_key_event = filter_key_event;
    context_class->notify_focus_in = notify_focus_in;
    context_class->notify_focus_out = notify_focus_out;
    context_class->notify_cursor_area = notify_cursor_area;
    context_class->notify_surrounding = notify_surrounding;
    context_class->reset = reset;
}

void instance_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<ToplevelInputMethod*>(instance);
    // The multi-context picks whichever input method the user's settings name.
    self->context = gtk_im_multicontext_new();
    self->view = nullptr;
    self->surrounding = new std::string;
    self->surrounding_cursor = 0;
    // The engine's caret only, until use_toplevel_input_method decides whether to ask the page.
    self->ask_page = false;
    self->engine_reported = false;

    // What the input method says goes to the engine as the engine's own signals.
    g_signal_connect_object(self->context, "commit", G_CALLBACK(+[](GtkIMContext*, const char* text, gpointer me) {
                                // Connected with g_signal_connect_object, so the handler goes away
                                // with this object.
                                g_signal_emit_by_name(me, "committed", text);
                            }),
                            self, G_CONNECT_DEFAULT);
    // The text being composed moves the caret: a page that reports none is asked again.
    g_signal_connect_object(self->context, "preedit-start", G_CALLBACK(+[](GtkIMContext*, gpointer me) {
                                g_signal_emit_by_name(me, "preedit-started");
                                ask_page_for_caret(from(me));
                            }),
                            self, G_CONNECT_DEFAULT);
    g_signal_connect_object(self->context, "preedit-changed", G_CALLBACK(+[](GtkIMContext*, gpointer me) {
                                g_signal_emit_by_name(me, "preedit-changed");
                                ask_page_for_caret(from(me));
                            }),
                            self, G_CONNECT_DEFAULT);
    g_signal_connect_object(self->context, "preedit-end",
                            G_CALLBACK(+[](GtkIMContext*, gpointer me) { g_signal_emit_by_name(me, "preedit-finished"); }),
                            self, G_CONNECT_DEFAULT);
    // Answered from the stored copy; returning TRUE tells GTK that surrounding text was supplied.
    g_signal_connect_object(
        self->context, "retrieve-surrounding", G_CALLBACK(+[](GtkIMContext* context, gpointer me) -> gboolean {
            ToplevelInputMethod* method = from(me);
            gtk_im_context_set_surrounding(context, method->surrounding->c_str(),
                                           static_cast<int>(method->surrounding->size()), method->surrounding_cursor);
            return TRUE;
        }),
        self, G_CONNECT_DEFAULT);
    g_signal_connect_object(self->context, "delete-surrounding",
                            G_CALLBACK(+[](GtkIMContext*, int offset, int characters, gpointer me) -> gboolean {
                                // The engine takes an unsigned count, so a negative one is refused
                                // with FALSE.
                                if (characters < 0) return FALSE;
                                g_signal_emit_by_name(me, "delete-surrounding", offset, static_cast<guint>(characters));
                                return TRUE;
                            }),
                            self, G_CONNECT_DEFAULT);
    // The page's field decides what kind of text it takes (a password field turns the input method off).
    g_signal_connect(
        self, "notify::input-purpose", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
            // Runs whenever the engine changes the property, keeping the GTK context in step with
            // the focused field.
            ToplevelInputMethod* method = from(object);
            g_object_set(
                method->context, "input-purpose",
                gtk_purpose(webkit_input_method_context_get_input_purpose(WEBKIT_INPUT_METHOD_CONTEXT(object))),
                nullptr);
        }),
        nullptr);
    g_signal_connect(
        self, "notify::input-hints", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
            ToplevelInputMethod* method = from(object);
            g_object_set(method->context, "input-hints",
                         gtk_hints(webkit_input_method_context_get_input_hints(WEBKIT_INPUT_METHOD_CONTEXT(object))),
                         nullptr);
        }),
        nullptr);
}

GType toplevel_input_method_get_type() {
    // A function-local static registers the type once, even when first reached from several
    // threads.
    static const GType type = g_type_register_static_simple(
        WEBKIT_TYPE_INPUT_METHOD_CONTEXT, "PelloraToplevelInputMethod", sizeof(ToplevelInputMethodClass), class_init,
        sizeof(ToplevelInputMethod), instance_init, GTypeFlags{});
    return type;
}

}  // namespace

void use_toplevel_input_method(WebKitWebView* view, CaretSource caret) {
    // The creation reference; it is dropped below once the view holds the context.
    auto* self = from(g_object_new(toplevel_input_method_get_type(), nullptr));
    self->view = GTK_WIDGET(view);
    self->ask_page = caret == CaretSource::AskThePage;
    // Nulls self->view when the view is destroyed, so later callbacks that still hold the object
    // never reach a freed widget.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
    // The toplevel's window exists once the view is realized (parents first) and goes with it.
    g_signal_connect_object(view, "realize", G_CALLBACK(+[](GtkWidget*, gpointer me) { attach_client_window(from(me)); }),
                            self, G_CONNECT_DEFAULT);
    // The toplevel's window may go away with the view's realization, so the GTK context lets go of
    // it.
    g_signal_connect_object(view, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer me) {
                                gtk_im_context_set_client_window(from(me)->context, nullptr);
                            }),
                            self, G_CONNECT_DEFAULT);
    // A view that is already realized never sees the realize signal, so the window is attached
    // now.
    if (gtk_widget_get_realized(GTK_WIDGET(view))) attach_client_window(self);
    webkit_web_view_set_input_method_context(view, WEBKIT_INPUT_METHOD_CONTEXT(self));
    // The view's reference now keeps the context alive.
    g_object_unref(self);
}

}  // namespace pellora
