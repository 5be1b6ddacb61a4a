/*
 * Reads a semantic version from text and orders two versions by precedence. parse_version works
 * from the right: it cuts off the build part, then the pre-release part, and what is left must be
 * exactly three numbers. Numeric pre-release identifiers stay text, so they may exceed 64 bits,
 * and their comparison relies on the parser having refused leading zeros.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace vesk_shell::updater {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_characters(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// The text "0" passes and "01" does not. from_chars reports a value that does not fit 64 bits as
// an error, so an oversized number refuses the version instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// the callers' checks can refuse them. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer digit string is the larger number.
        if (a.size() != b.size()) {
            // So 9 comes before 10, which plain text order would reverse.
            return a.size() <=> b.size();
        }
        // With equal lengths, text order and numeric order agree, as for 19 and 21.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    // Without this step the empty list of 1.0.0 would count as a prefix of the list of 1.0.0-rc
    // and sort first.
    if (a.prerelease.empty() != b.prerelease.empty()) {
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) {
            return c;
        }
    }
    return a.prerelease.size() <=> b.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    // The build part goes first because it may hold a dash: in 1.0.0+a-b the dash must not start a
    // pre-release.
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (std::string_view part : split(build, '.')) {
            if (!identifier_characters(part)) {
                return std::nullopt;
            }
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so 1.0.0-a-b has the single identifier "a-b".
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            // A numeric identifier has no leading zero (but may exceed 64 bits).
            if (!identifier_characters(part) ||
                (all_digits(part) && part.size() > 1 && part[0] == '0')) {
                return std::nullopt;
            }
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace vesk_shell::updater
