// Reads arbitrary text as each record and checks that whatever is accepted is
// written as text that reads back to the same record and the same text.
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
void round_trip(std::string_view text) {
    auto first = json::from_text<R>(text);
    if (!first) {
        return;
    }
    const std::string written = json::to_text(*first);
    auto second = json::from_text<R>(written);
    if (!second || json::to_text(*second) != written) {
        std::abort();
    }
    if (json::write(json::to_value(*second)) != written) {
        std::abort();
    }
}

void messages_round_trip(std::string_view text) {
    auto first = json::from_text<model::LegacyData>(text);
    if (!first) {
        return;
    }
    auto second = json::from_text<model::LegacyData>(json::to_text(*first));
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
    messages_round_trip(text);
    return 0;
}
