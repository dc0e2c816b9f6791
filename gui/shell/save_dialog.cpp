#include "save_dialog.hpp"

#include <memory>

namespace orvalis_gui {
namespace {

// One open dialog: it lives until the trader answers or its window goes, whichever is first.
struct OpenDialog {
  GtkFileChooserNative* dialog = nullptr;
  GtkWindow* parent = nullptr;
  gulong parent_destroyed = 0;
  SaveAnswer answered;
};

// The dialog is let go of from the main loop, not inside its own signal.
void release(OpenDialog* open) {
  if (open->parent_destroyed != 0) g_signal_handler_disconnect(open->parent, open->parent_destroyed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
        g_object_unref(open->dialog);
        return G_SOURCE_REMOVE;
      },
      open, nullptr);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  SaveAnswer answered = std::move(open->answered);
  release(open);
  answered(std::move(path));
}

void on_parent_destroyed(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  g_signal_handlers_disconnect_by_data(open->dialog, data);
  open->parent_destroyed = 0;  // the window disconnects its own handlers as it goes
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->dialog));
  open->answered = nullptr;
  release(open);
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      SaveAnswer answered) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  GtkFileFilter* csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "CSV files");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);
  // Kept over its window but not modal: a modal dialog holds the input of every window of
  // the program (they share one window group), and would keep its own window from closing.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);

  auto* open = new OpenDialog{dialog, parent, 0, std::move(answered)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  open->parent_destroyed = g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_destroyed), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace orvalis_gui
