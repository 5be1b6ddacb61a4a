#pragma once

// The tray facility over libayatana-appindicator3: a StatusNotifierItem with
// a dbusmenu. The icon is a PNG written from the given pixels into a private
// directory (mode 0700) under the user's runtime directory and named by the
// icon's id through the indicator's icon theme path.
//
// What the protocol allows differs from a classic tray: the item gets no
// click events and shows no tooltip (the title stands in for it), so a left
// click cannot be told and the secondary activation (a middle click) is bound
// to a menu item instead. An icon counts as registered only while the
// indicator is connected to a StatusNotifier host; without one it cannot be
// seen at all.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/tray.hpp"

namespace vesk_shell::gtk {

class IndicatorTrays final : public TrayFacility {
  public:
    // icon_root: where the private icon directory is made; the user's runtime
    // directory when empty.
    explicit IndicatorTrays(std::string icon_root = {});
    ~IndicatorTrays() override;
    IndicatorTrays(const IndicatorTrays&) = delete;
    IndicatorTrays& operator=(const IndicatorTrays&) = delete;

    vesk_client_core::Result<void, std::string> build(TrayIconSpec spec) override;
    bool registered(std::string_view id) const override;

    // The directory the icons are written to, once one was built.
    std::string icon_directory() const;

  private:
    struct Icon;
    std::string icon_root_;
    mutable std::mutex mutex_;
    std::string icon_directory_;
    std::vector<std::unique_ptr<Icon>> icons_;
};

}  // namespace vesk_shell::gtk
