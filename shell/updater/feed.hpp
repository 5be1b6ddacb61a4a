#pragma once

// The update feed: one JSON object,
//   {"version": "0.4.0", "notes": "...", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// "version" (a semantic version) and "platforms" are required; "notes" and
// "pub_date" may be absent or null. Each platform entry gives the package's
// HTTPS address and the text of its minisign signature file, whose trusted
// comment names the package's version and platform (release_comment.hpp): the
// feed itself is not signed.

#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/failure.hpp"
#include "shell/updater/version.hpp"

namespace vesk_shell::updater {

// The platform name this build looks for in the feed.
inline constexpr std::string_view this_platform = "linux-x86_64";

struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

// The feed's update for `platform`, or none when the feed's version is not
// strictly above `running` or the feed has no entry for the platform. A feed
// that does not follow the format above is a failure.
Outcome<std::optional<Offer>> read_feed(std::string_view text, const Version& running,
                                        std::string_view platform = this_platform);

}  // namespace vesk_shell::updater
