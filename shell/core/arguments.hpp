#pragma once

// Reading a command's arguments from the page's JSON argument object.
//
// Texts: "invalid args `KEY` for command `NAME`: REASON", where REASON is the
// type reader's message, or "command NAME missing required key KEY" for a
// required key that is absent. An optional argument (std::optional<T>) is none
// when the key is absent or null. Members the command does not read are
// ignored. Records and enumerations are read through the core's record
// readers (json::Codec), so a nested object's repeated member stays visible
// to a reader that refuses it.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/value/json.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell {

namespace json = vesk_client_core::json;

// The reader of one argument type: the core's codec, plus the integer widths
// the core does not read. Integers are read exactly from the parsed number's
// integer kind, never through a double.
template <class T>
struct ArgumentReader {
    static json::Parsed<T> read(const json::Value& v) { return json::Codec<T>::read(v); }
};

template <>
struct ArgumentReader<std::uint16_t> {
    static json::Parsed<std::uint16_t> read(const json::Value& v);
};

template <>
struct ArgumentReader<std::int32_t> {
    static json::Parsed<std::int32_t> read(const json::Value& v);
};

template <class T>
struct ArgumentReader<std::optional<T>> {
    static json::Parsed<std::optional<T>> read(const json::Value& v) {
        if (v.is_null()) {
            return std::optional<T>();
        }
        auto inner = ArgumentReader<T>::read(v);
        if (!inner) {
            return std::move(inner).error();
        }
        return std::optional<T>(std::move(inner).value());
    }
};

template <class T>
struct IsOptionalArgument : std::false_type {};
template <class T>
struct IsOptionalArgument<std::optional<T>> : std::true_type {};

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_text(std::string_view key, std::string_view command);

class Arguments {
  public:
    Arguments() = default;
    Arguments(std::string command, json::Object object)
        : command_(std::move(command)), object_(std::move(object)) {}

    // The page's argument text: an object, or empty / "null" for no arguments.
    // Any other value fails with "invalid args for command `NAME`: REASON".
    static vesk_client_core::Result<Arguments, Failure> parse(std::string command,
                                                              std::string_view json_text);
    // The same, read in place when the text has json::read_padding bytes of
    // spare capacity (no copy of it is made then).
    static vesk_client_core::Result<Arguments, Failure> parse_in_place(
        std::string command, const std::string& json_text);

    // Overwrites every string value of the arguments with zeros (the keys
    // stay): for arguments that held secrets, once they are no longer read.
    void wipe() noexcept;

    const std::string& command() const noexcept { return command_; }
    const json::Object& object() const noexcept { return object_; }

    // One argument under its key.
    template <class T>
    vesk_client_core::Result<T, Failure> get(std::string_view key) const {
        const json::Value* value = object_.find(key);
        if (value == nullptr) {
            if constexpr (IsOptionalArgument<T>::value) {
                return T();
            } else {
                return Failure{missing_key_text(key, command_)};
            }
        }
        auto read = ArgumentReader<T>::read(*value);
        if (!read) {
            return Failure{invalid_args_text(key, command_, read.error().message)};
        }
        return std::move(read).value();
    }

    // Several arguments in the given order; the first failure wins.
    template <class... Ts, class... Keys>
    requires(sizeof...(Ts) == sizeof...(Keys) &&
             sizeof...(Ts) >
                 1) vesk_client_core::Result<std::tuple<Ts...>, Failure> get(Keys... keys)
    const {
        std::tuple<std::optional<Ts>...> read;
        std::optional<Failure> failed;
        read_each<0, Ts...>(read, failed, keys...);
        if (failed) {
            return std::move(*failed);
        }
        return std::apply([](auto&... v) { return std::tuple<Ts...>(std::move(*v)...); }, read);
    }

  private:
    template <std::size_t I, class T, class... Rest, class Tuple, class Key, class... Keys>
    void read_each(Tuple& read, std::optional<Failure>& failed, Key key, Keys... keys) const {
        auto value = get<T>(key);
        if (!value) {
            failed = std::move(value).error();
            return;
        }
        std::get<I>(read).emplace(std::move(value).value());
        if constexpr (sizeof...(Rest) > 0) {
            read_each<I + 1, Rest...>(read, failed, keys...);
        }
    }

    std::string command_;
    json::Object object_;
};

}  // namespace vesk_shell
