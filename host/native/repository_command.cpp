/*
 * Turns the JSON argument of the command into a RepositoryCommand, or into the error text that
 * says why it can't. The value's shape picks the object or the array form, the operation name
 * picks an entry in a table of function pointers built at compile time, and that entry reads the
 * members into the variant alternative with the same index. Errors travel as Parsed values through
 * every step, so the first one found is the one returned. Nothing is stored between calls.
 */
#include "host/native/repository_command.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace client_lib::native::commands {

namespace {

namespace json = vesk_client_core::json;
using json::Parsed;
using Operation = RepositoryCommand::Operation;

constexpr std::string_view tag = "operation";

// A variant without record fields, such as Snapshot, counts as 0, and both forms then build it
// without calling a codec; ConfigureRelays, with origins and mode, counts as 2.
template <class V>
constexpr std::size_t member_count() {
    if constexpr (json::Record<V>) {
        return std::tuple_size_v<std::remove_cvref_t<decltype(json::RecordTraits<V>::fields)>>;
    } else {
        return 0;
    }
}

// The alternative is built in place by its type, so the result's index is that of V whatever the
// members hold.
template <class V>
Parsed<Operation> taken(Parsed<V>&& read) {
    if (!read) {
        return std::move(read).error();
    }
    return Operation(std::in_place_type<V>, std::move(read).value());
}

// The object form: the variant's record reader over the whole object, which
// passes over "operation" as over any member the variant does not define.
template <class V>
Parsed<Operation> from_members(const json::Value& object) {
    // Other members of a variant without fields are passed over too:
    // {"operation":"snapshot","x":1} reads as Snapshot.
    if constexpr (member_count<V>() == 0) {
        return Operation(std::in_place_type<V>);
    } else {
        return taken(json::Codec<V>::read(object));
    }
}

std::string in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// The array form after the name: the members' elements in declaration order.
// A bad or missing element is reported before elements beyond the last member.
template <class V>
Parsed<Operation> from_elements(std::span<const json::Value> elements) {
    constexpr std::size_t count = member_count<V>();
    if constexpr (count == 0) {
        return Operation(std::in_place_type<V>);
    } else {
        json::Array members(
            elements.begin(),
            elements.begin() + static_cast<std::ptrdiff_t>(std::min(count, elements.size())));
        auto read = json::Codec<V>::read(json::Value(std::move(members)));
        // With ["configureRelays", [], "x", 5], three elements follow the name and count is 2: the
        // codec sees the first two, and its error for "x", if it has one, wins over the length
        // error for 3.
        if (read && elements.size() > count) {
            return json::invalid_length(elements.size(), in_sequence(count));
        }
        return taken(std::move(read));
    }
}

struct VariantReader {
    Parsed<Operation> (*members)(const json::Value& object);
    Parsed<Operation> (*elements)(std::span<const json::Value> elements);
};

template <std::size_t... I>
constexpr std::array<VariantReader, operation_count> variant_readers(std::index_sequence<I...>) {
    return {VariantReader{&from_members<std::variant_alternative_t<I, Operation>>,
                          &from_elements<std::variant_alternative_t<I, Operation>>}...};
}

// Indexed by OperationKind, so the variant's alternatives, the enumerators and operation_table
// must keep one order. A swap in just one of them would still compile and read the wrong members.
constexpr std::array<VariantReader, operation_count> readers =
    variant_readers(std::make_index_sequence<operation_count>{});

Parsed<const VariantReader*> reader_named(const json::Value& name) {
    if (!name.is_string()) {
        return json::invalid_type(name, "variant identifier");
    }
    const auto kind = operation_named(name.as_string());
    if (!kind) {
        return json::unknown_variant(name.as_string(), operation_names.data(),
                                     operation_names.size());
    }
    return &readers[static_cast<std::size_t>(*kind)];
}

Parsed<RepositoryCommand> command_of(Parsed<Operation>&& operation) {
    if (!operation) {
        return std::move(operation).error();
    }
    return RepositoryCommand{std::move(operation).value()};
}

}  // namespace

Parsed<RepositoryCommand> read_repository_command(const json::Value& value) {
    if (value.is_object()) {
        const json::Object& object = value.as_object();
        // The parsed object keeps one member per key and remembers the keys
        // its text gave more than once.
        if (object.repeated(tag)) {
            // Reported even when both values are equal, and before the name itself is looked at.
            return json::duplicate_field(tag);
        }
        const json::Value* name = object.find(tag);
        if (name == nullptr) {
            return json::missing_field(tag);
        }
        auto reader = reader_named(*name);
        if (!reader) {
            return std::move(reader).error();
        }
        return command_of((*reader)->members(value));
    }
    if (value.is_array()) {
        const json::Array& elements = value.as_array();
        // An empty array has no name to read, so it gets the same error as an object without the
        // tag; front() below relies on this check.
        if (elements.empty()) {
            return json::missing_field(tag);
        }
        auto reader = reader_named(elements.front());
        if (!reader) {
            return std::move(reader).error();
        }
        return command_of((*reader)->elements(std::span(elements).subspan(1)));
    }
    return json::invalid_type(value, "internally tagged enum RepositoryCommand");
}

}  // namespace client_lib::native::commands
