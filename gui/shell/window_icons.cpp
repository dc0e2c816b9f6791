/*
 * Decodes the PNG images among the program's resources and gives them to GTK as one icon list, for
 * this window and as the default for others; images that fail to decode are skipped.
 */
#include "window_icons.hpp"

#include "shell_resources.hpp"

namespace orvalis_gui {

namespace {

GdkPixbuf* decode_png(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so the caller's own reference must be taken before the loader is
    // released.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const PageFile& file : shell_resources()) {
    if (file.mime != "image/png") continue;
    if (GdkPixbuf* pixbuf = decode_png(file.bytes)) icons = g_list_append(icons, pixbuf);
  }
  if (icons == nullptr) return;
  gtk_window_set_icon_list(window, icons);
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references by now, so the list and the decoding references end here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace orvalis_gui
