#pragma once

// Whether two JSON values are the same reading of a text: the same kinds, the
// same bits of every double, the same members in the same order and the same
// repeated keys at every level (stricter than JSON value equality).

#include <bit>
#include <cstdint>

#include "core/value/json.hpp"

namespace vesk_client_core::json::testing {

inline bool identical(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case Value::Kind::Double:
            return std::bit_cast<std::uint64_t>(a.as_double()) ==
                   std::bit_cast<std::uint64_t>(b.as_double());
        case Value::Kind::Array: {
            const Array& x = a.as_array();
            const Array& y = b.as_array();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!identical(x[i], y[i])) {
                    return false;
                }
            }
            return true;
        }
        case Value::Kind::Object: {
            const Object& x = a.as_object();
            const Object& y = b.as_object();
            if (x.size() != y.size() || x.repeated_keys() != y.repeated_keys()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x.members()[i].key != y.members()[i].key ||
                    !identical(x.members()[i].value, y.members()[i].value)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return a == b;
    }
}

}  // namespace vesk_client_core::json::testing
