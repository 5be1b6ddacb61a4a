// Arbitrary bytes through the JSON reader: a value that reads must write a
// compact text that reads back to an equal value with the same text, must
// have a canonical text, and must not crash any record reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"

namespace {

namespace json = vesk_client_core::json;
namespace model = vesk_client_core::model;
namespace diagnostics = vesk_client_core::diagnostics;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\ncompact text: %s\n", what, text.c_str());
    std::abort();
}

template <class T>
void read_record(const json::Value& value) {
    auto record = json::from_value<T>(value);
    if (!record) {
        // Every message must be there to pass on.
        if (record.error().message.empty()) {
            fail("record reader failed without a message", json::write(value).value());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = json::parse(text);
    if (!first) {
        if (first.error().message.empty()) {
            fail("refused without a message", std::string(text));
        }
        return 0;
    }
    // A value that reads has only finite numbers: it always has a text.
    const std::string compact = json::write(*first).value();
    auto second = json::parse(compact);
    if (!second) {
        fail(("compact text does not read back: " + second.error().message).c_str(), compact);
    }
    if (!(*second == *first)) {
        fail("compact text reads back to a different value", compact);
    }
    if (json::write(*second).value() != compact) {
        fail("compact text changes on a second round", compact);
    }
    if (json::stringify(*first) != json::stringify(*second)) {
        fail("canonical text differs between equal values", compact);
    }

    read_record<model::Contact>(*first);
    read_record<model::Message>(*first);
    read_record<model::Conversation>(*first);
    read_record<model::RelayState>(*first);
    read_record<model::ReceptionSettings>(*first);
    read_record<model::LegacyData>(*first);
    read_record<model::RelayMode>(*first);
    read_record<diagnostics::Diagnostic>(*first);
    read_record<diagnostics::Counters>(*first);
    return 0;
}
