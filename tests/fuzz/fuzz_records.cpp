// Reads arbitrary text as each record and checks that whatever is accepted is
// written as text that reads back to the same record and the same text, and
// that reading the text (from the parser's tape) gives what reading the parsed
// value gives: the same record, or the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"

namespace {

using namespace vesk_client_core;

template <class R>
void same_as_from_value(std::string_view text, const json::Parsed<R>& from_text) {
    const auto parsed = json::parse(text);
    if (!parsed) {
        if (from_text || from_text.error().message != parsed.error().message) {
            std::abort();
        }
        return;
    }
    const auto from_value = json::from_value<R>(*parsed);
    if (from_value.has_value() != from_text.has_value()) {
        std::abort();
    }
    if (from_value ? json::to_text(*from_value).value() != json::to_text(*from_text).value()
                   : from_value.error().message != from_text.error().message) {
        std::abort();
    }
}

template <class R>
void round_trip(std::string_view text) {
    auto first = json::from_text<R>(text);
    same_as_from_value<R>(text, first);
    if (!first) {
        return;
    }
    // A record that reads has only finite numbers: it always has a text.
    const std::string written = json::to_text(*first).value();
    auto second = json::from_text<R>(written);
    if (!second || json::to_text(*second).value() != written) {
        std::abort();
    }
    if (json::write(json::to_value(*second)).value() != written) {
        std::abort();
    }
}

void messages_round_trip(std::string_view text) {
    auto first = json::from_text<model::LegacyData>(text);
    if (!first) {
        return;
    }
    auto second = json::from_text<model::LegacyData>(json::to_text(*first).value());
    if (!second || second->messages != first->messages) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<model::Contact>(text);
    round_trip<model::Message>(text);
    round_trip<model::Conversation>(text);
    round_trip<model::RelayState>(text);
    round_trip<model::ReceptionSettings>(text);
    round_trip<model::LegacyData>(text);
    round_trip<diagnostics::Diagnostic>(text);
    same_as_from_value<diagnostics::Counters>(text, json::from_text<diagnostics::Counters>(text));
    same_as_from_value<model::RelayMode>(text, json::from_text<model::RelayMode>(text));
    messages_round_trip(text);
    return 0;
}
