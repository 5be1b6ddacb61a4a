#pragma once

// Semantic versions (major.minor.patch, optional pre-release and build
// metadata) and their precedence, for the update feed's version against the
// running one.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::string build;                    // kept, but never part of precedence

    // Precedence: numbers first; a pre-release comes before its release;
    // pre-release identifiers compare numerically when both are digits, a
    // numeric one before an alphanumeric one, otherwise in ASCII order, and a
    // shorter list first when one is a prefix of the other.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The whole text as a semantic version: no leading "v", no leading zeros in
// numbers, no empty identifiers.
std::optional<Version> parse_version(std::string_view text);

}  // namespace vesk_shell::updater
