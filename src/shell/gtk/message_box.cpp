/*
 * Shows a GTK message dialog and turns its response into one of the shell's answer numbers.
 * show_message_box translates the flag bits into dialog settings and stores the callback in a
 * heap-allocated PendingBox, which travels as the signal's user data. on_response takes that
 * record back, destroys the dialog and calls the callback, so the UI thread is never blocked while
 * the box is open.
 */
#include "shell/gtk/message_box.h"

#include <gtk/gtk.h>

#include "shell/gtk/ui_callback.h"
#include "shell/shell.h"

namespace shell::gtk {
namespace {

namespace flags = message_box_flags;

// The icon is one value held in bits 4 to 7, not a set of separate flags, so it is compared as a
// whole: 0x40034 & 0xF0 gives 0x30, a warning.
constexpr std::uint32_t kIconMask = 0xF0;

struct PendingBox {
    bool yes_no;
    std::function<void(int)> answered;
};

GtkMessageType icon_of(std::uint32_t box_flags) {
    switch (box_flags & kIconMask) {
        case flags::kIconWarning:
            return GTK_MESSAGE_WARNING;
        case flags::kIconInformation:
            return GTK_MESSAGE_INFO;
        default:
            return GTK_MESSAGE_OTHER;
    }
}

// A box closed without a button answers as the box's "no": OK for an OK box, No for a
// Yes/No box, whose close button is hidden.
int answer_of(gint response, bool yes_no) {
    switch (response) {
        case GTK_RESPONSE_YES:
            return kAnswerYes;
        case GTK_RESPONSE_NO:
            return kAnswerNo;
        case GTK_RESPONSE_OK:
            return kAnswerOk;
        default:
            return yes_no ? kAnswerNo : kAnswerOk;
    }
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    run_ui_callback([&] {
        auto* pending = static_cast<PendingBox*>(data);
        // Once disconnected, no further response can arrive with the record that is deleted below.
        g_signal_handlers_disconnect_by_data(dialog, data);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        const int answer = answer_of(response, pending->yes_no);
        // Moved out first, so that the record is already freed when the callback runs.
        auto answered = std::move(pending->answered);
        delete pending;
        answered(answer);
    });
}

}  // namespace

void show_message_box(const std::string& text, const std::string& caption, std::uint32_t box_flags,
                      std::function<void(int)> answered) {
    // No widget can be created without a display, so the callback runs before this function
    // returns.
    if (gdk_display_get_default() == nullptr) {
        answered(kAnswerNone);
        return;
    }
    const bool yes_no = (box_flags & flags::kYesNo) != 0;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags{}, icon_of(box_flags),
                               yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, caption.c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_deletable(window, !yes_no);
    gtk_window_set_keep_above(window, (box_flags & flags::kTopMost) != 0);
    auto* pending = new PendingBox{yes_no, std::move(answered)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    if ((box_flags & flags::kSetForeground) != 0) {
        gtk_window_present(window);
    } else {
        gtk_widget_show(dialog);
    }
}

}  // namespace shell::gtk
