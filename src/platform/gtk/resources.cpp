#include "platform/gtk/resources.hpp"

#include <gtk/gtk.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace orrimba::platform::gtk::resources {

namespace {

constexpr std::string_view resource_prefix = "/com/orrimba/launcher/";

}  // namespace

std::optional<std::string> load(std::string_view path) {
    std::string full = std::string(resource_prefix) + std::string(path);
    GError* raw_error = nullptr;
    GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &raw_error);
    GErrorPtr error(raw_error);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

void set_default_window_icons() {
    GList* icons = nullptr;
    for (const char* size : {"32x32", "128x128", "256x256"}) {
        std::string path = std::string(resource_prefix) + "icons/" + size + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace orrimba::platform::gtk::resources
