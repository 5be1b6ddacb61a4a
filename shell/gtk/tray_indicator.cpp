/*
 * Builds tray icons: it secures a private directory, writes the pixels there as a PNG, then makes
 * a GTK menu and an indicator that finds the PNG by name. A failure in the directory or PNG step
 * returns its error text before any stored state changes. Finished icons are kept in a list under
 * a mutex, and menu clicks and connection reports reach them through signals carrying raw
 * pointers. GTK is called directly, so building belongs on the main thread.
 */
#include "shell/gtk/tray_indicator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/system/replacement_file.hpp"

namespace vesk_shell::gtk {

namespace {

using vesk_client_core::Result;

// A directory of the user's alone: created with mode 0700, or, when it
// exists, a real directory (not a link) owned by the user, tightened to 0700.
Result<void, std::string> private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link to a directory fails S_ISDIR.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return path + " is not a private directory";
    }
    // An existing 0755 is changed to 0700; a directory already at 0700 needs no call.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return "cannot restrict " + path;
    }
    return {};
}

Result<void, std::string> write_png(const TrayImage& image, const std::string& file) {
    // Widened to size_t before multiplying. A 32 by 32 image must have exactly 4096 bytes, in rows
    // of 128 without padding.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return std::string("the tray image is not RGBA of its size");
    }
    // The pixbuf borrows the pixels and never frees them, so `image` must outlive it; it is
    // released right after encoding.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        std::string text = error != nullptr ? error->message : "PNG encoding failed";
        g_clear_error(&error);
        return text;
    }
    // Written to a temporary file beside it and renamed into place.
    auto written = system::replace_file(file, std::string_view(buffer, size), 0644);
    g_free(buffer);
    if (!written) {
        return "cannot write the tray icon " + file + ": " + std::strerror(written.error());
    }
    return {};
}

}  // namespace

struct IndicatorTrays::Icon {
    // The data of one "activate" handler. Each is allocated on its own, so its address holds while
    // `items` grows.
    struct Item {
        Icon* icon;
        std::string id;
    };

    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<Item>> items;
    std::function<void(const std::string&)> on_menu;
    std::function<void()> on_gone;
    // Atomic because the signal handler writes it without the mutex that registered() holds while
    // reading.
    std::atomic<bool> connected{false};

    // Handlers go first, since another holder of the indicator could otherwise still signal a dead
    // Icon. The menu goes in the body, before the members, so its widgets never outlive the items
    // they point to.
    ~Icon() {
        if (indicator != nullptr) {
            g_signal_handlers_disconnect_by_data(indicator, this);
            g_object_unref(indicator);
        }
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }

    static void activated(GtkMenuItem*, gpointer data) {
        Item* item = static_cast<Item*>(data);
        if (item->icon->on_menu) {
            item->icon->on_menu(item->id);
        }
    }

    // The indicator reports a loss when the StatusNotifier watcher's name
    // loses its owner (the panel ended or its tray was turned off).
    static void connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        Icon* icon = static_cast<Icon*>(data);
        // Only a change from connected to lost is reported: false, true, false calls `on_gone`
        // once, and a first report of false calls nothing.
        const bool was = icon->connected.exchange(connected != FALSE);
        if (was && connected == FALSE && icon->on_gone) {
            icon->on_gone();
        }
    }
};

IndicatorTrays::IndicatorTrays(std::string icon_root) : icon_root_(std::move(icon_root)) {}

// Defined here, where Icon is complete, as destroying the unique_ptrs requires.
IndicatorTrays::~IndicatorTrays() = default;

std::string IndicatorTrays::icon_directory() const {
    std::lock_guard lock(mutex_);
    return icon_directory_;
}

Result<void, std::string> IndicatorTrays::build(TrayIconSpec spec) {
    const std::string root = icon_root_.empty() ? g_get_user_runtime_dir() : icon_root_;
    // The runtime directory is the user's own; the icon directory inside it
    // is private as well, so its fixed name is safe.
    const std::string directory = root + "/org.vesk.messenger-tray";
    if (auto made = private_directory(directory); !made) {
        return std::move(made).error();
    }
    // The PNG must exist before the indicator is told to look for it. An id "main" gives
    // "main.png" here and the icon name "main" below.
    if (auto written = write_png(spec.icon, directory + "/" + spec.id + ".png"); !written) {
        return std::move(written).error();
    }

    auto icon = std::make_unique<Icon>();
    icon->id = spec.id;
    icon->on_menu = std::move(spec.on_menu);
    icon->on_gone = std::move(spec.on_gone);
    icon->menu = gtk_menu_new();
    // A new menu's reference is floating; sinking it makes it the Icon's own, which ~Icon gives
    // back.
    g_object_ref_sink(icon->menu);
    GtkWidget* secondary = nullptr;
    for (const TrayMenuItem& entry : spec.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
        auto item = std::make_unique<Icon::Item>(Icon::Item{icon.get(), entry.id});
        g_signal_connect(widget, "activate", G_CALLBACK(&Icon::activated), item.get());
        icon->items.push_back(std::move(item));
        gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), widget);
        // With several matching entries the last one wins; with none, no secondary target is set.
        if (entry.id == spec.secondary_activation_item) {
            secondary = widget;
        }
    }
    gtk_widget_show_all(icon->menu);

    icon->indicator = app_indicator_new_with_path(
        spec.id.c_str(), spec.id.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS, directory.c_str());
    // Connected before the menu and status are set, so a connection report that follows them is
    // not missed.
    g_signal_connect(icon->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(&Icon::connection_changed), icon.get());
    app_indicator_set_title(icon->indicator, spec.tooltip.c_str());
    app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
    if (secondary != nullptr) {
        app_indicator_set_secondary_activate_target(icon->indicator, secondary);
    }
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);

    // Locked only now, as nothing above touches the shared members that the lock guards.
    std::lock_guard lock(mutex_);
    icon_directory_ = directory;
    icons_.push_back(std::move(icon));
    return {};
}

bool IndicatorTrays::registered(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& icon : icons_) {
        if (icon->id == id && icon->connected.load()) {
            return true;
        }
    }
    return false;
}

}  // namespace vesk_shell::gtk
