/*
 * Splits a trusted comment into fields in one pass and returns the version and platform as plain
 * text, leaving it to the caller to parse and compare them.
 */
#include "shell/updater/release_comment.hpp"

#include <optional>

namespace vesk_shell::updater {
namespace {

Failure unnamed() {
    return Failure{
        "the update's trusted comment does not name its version and platform "
        "(\"version:VERSION platform:PLATFORM\")"};
}

}  // namespace

Outcome<SignedRelease> read_release_comment(std::string_view comment) {
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::size_t at = 0;
    while (at < comment.size()) {
        const std::size_t end = comment.find_first_of(" \t", at);
        const std::string_view field =
            comment.substr(at, end == std::string_view::npos ? end : end - at);
        // For "version:0.4.0 platform:linux-x86_64" the first field ends at 13 and the next starts
        // at 14. Two separators in a row give an empty field, which has no colon and is skipped.
        at = end == std::string_view::npos ? comment.size() : end + 1;
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = field.substr(0, colon);
        std::optional<std::string>* slot = name == "version"    ? &version
                                           : name == "platform" ? &platform
                                                                : nullptr;
        if (slot == nullptr) {
            continue;
        }
        // A repeat is refused even with an equal or empty value, so neither the first nor the last
        // one silently wins.
        if (*slot) {
            return Failure{"the update's trusted comment names its " + std::string(name) +
                           " twice"};
        }
        // Only the first colon splits, so later ones stay in the value.
        slot->emplace(field.substr(colon + 1));
    }
    if (!version || version->empty() || !platform || platform->empty()) {
        return unnamed();
    }
    return SignedRelease{std::move(*version), std::move(*platform)};
}

}  // namespace vesk_shell::updater
