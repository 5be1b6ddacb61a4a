// The keychain form of an identity: its JSON text, written into and read from
// wiping storage. The reader decodes the member values itself, straight into
// wiping buffers, and hands the JSON reader only a copy of the text in which
// each of them is replaced by a placeholder; the record reader then checks
// the structure with the same rules and messages as for any JSON value.
#include <charconv>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/crypto/utf8.hpp"

namespace vesk_client_core::crypto {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Appends a JSON string literal with the escapes of the JSON writers. Runs
// that need no escape are copied straight; an escaped character is written by
// the JSON writer into a short text held inline, which is wiped.
void append_json_string(SecretBuffer& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(run, i - run));
        std::string escaped;
        json::write_string(text.substr(i, 1), escaped);
        out.append(std::string_view(escaped).substr(1, escaped.size() - 2));
        escaped.resize(escaped.capacity());
        wipe(escaped.data(), escaped.size());
        run = i + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

// The value of four hexadecimal digits at text[pos], or -1.
long hex4(std::string_view text, std::size_t pos) noexcept {
    if (pos + 4 > text.size()) {
        return -1;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + 4, value, 16);
    if (ec != std::errc() || end != text.data() + pos + 4) {
        return -1;
    }
    return static_cast<long>(value);
}

void append_code_point(SecretBuffer& out, char32_t c) {
    std::array<char, 4> utf8{};
    std::size_t length = 0;
    if (c < 0x80) {
        utf8[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
        utf8[length++] = static_cast<char>(0xC0 | (c >> 6));
        utf8[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8[length++] = static_cast<char>(0xE0 | (c >> 12));
        utf8[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        utf8[length++] = static_cast<char>(0xF0 | (c >> 18));
        utf8[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        utf8[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(std::string_view(utf8.data(), length));
    wipe(utf8.data(), utf8.size());
}

// Decodes the string literal whose opening quote is at text[pos] into `out`;
// returns the index after its closing quote, or npos when the literal is not
// valid JSON (a raw control character, a bad escape, a lone surrogate,
// ill-formed UTF-8, no closing quote).
std::size_t decode_string(std::string_view text, std::size_t pos, SecretBuffer& out) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = pos + 1;
    while (i < text.size()) {
        const std::uint8_t c = bytes[i];
        if (c == '"') {
            return i + 1;
        }
        if (c < 0x20) {
            return npos;
        }
        if (c != '\\') {
            const Utf8Step step = next_utf8(std::span(bytes + i, text.size() - i));
            if (!step.valid) {
                return npos;
            }
            out.append(text.substr(i, step.length));
            i += step.length;
            continue;
        }
        if (i + 1 >= text.size()) {
            return npos;
        }
        const char escape = text[i + 1];
        i += 2;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                continue;
            case 'b':
                out.push_back('\b');
                continue;
            case 'f':
                out.push_back('\f');
                continue;
            case 'n':
                out.push_back('\n');
                continue;
            case 'r':
                out.push_back('\r');
                continue;
            case 't':
                out.push_back('\t');
                continue;
            case 'u':
                break;
            default:
                return npos;
        }
        const long unit = hex4(text, i);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            return npos;
        }
        i += 4;
        char32_t code_point = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text.substr(i, 2) != "\\u") {
                return npos;
            }
            const long low = hex4(text, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return npos;
            }
            i += 6;
            code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(low) - 0xDC00);
        }
        append_code_point(out, code_point);
    }
    return npos;
}

// The index after the closing quote of the string literal at text[pos], or npos.
std::size_t string_end(std::string_view text, std::size_t pos) noexcept {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return npos;
}

}  // namespace

SecretBuffer Identity::to_json_text() const {
    const std::pair<std::string_view, const SecretBuffer*> members[] = {
        {"encryptionPublicKey", &encryption_public_key},
        {"encryptionSecretKey", &encryption_secret_key},
        {"identityPublicKey", &identity_public_key},
        {"identitySecretKey", &identity_secret_key},
    };
    // Room for the whole text of base64url members, so that it is written once.
    std::size_t length = 2;
    for (const auto& [name, text] : members) {
        length += name.size() + text->size() + 6;
    }
    SecretBuffer out;
    out.reserve(length);
    out.push_back('{');
    for (const auto& [name, text] : members) {
        if (out.size() > 1) {
            out.push_back(',');
        }
        out.push_back('"');
        out.append(name);
        out.append("\":");
        append_json_string(out, text->view());
    }
    out.push_back('}');
    return out;
}

json::Parsed<Identity> Identity::from_json_text(std::string_view text) {
    // Every string value directly inside the outermost object or array is
    // decoded into `values`; the masked text holds its index instead.
    std::vector<SecretBuffer> values;
    std::string masked;
    masked.reserve(text.size());
    std::size_t depth = 0;
    bool outer_object = false;
    bool expect_key = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            if (depth == 1 && !(outer_object && expect_key)) {
                SecretBuffer value;
                const std::size_t end = decode_string(text, i, value);
                if (end == npos) {
                    return json::JsonError{"invalid string in JSON text"};
                }
                masked.push_back('"');
                masked.append(std::to_string(values.size()));
                masked.push_back('"');
                values.push_back(std::move(value));
                i = end;
                continue;
            }
            const std::size_t end = string_end(text, i);
            if (end == npos) {
                return json::JsonError{"invalid string in JSON text"};
            }
            if (depth == 1) {
                expect_key = false;
            }
            masked.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '{' || c == '[') {
            if (depth == 0) {
                outer_object = c == '{';
                expect_key = true;
            }
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
        masked.push_back(c);
        ++i;
    }

    auto value = json::parse(masked);
    if (!value) {
        return std::move(value).error();
    }
    auto read = json::from_value<Identity>(*value);
    if (!read) {
        return std::move(read).error();
    }
    Identity identity = std::move(read).value();
    for (SecretBuffer* member : {&identity.encryption_public_key, &identity.encryption_secret_key,
                                 &identity.identity_public_key, &identity.identity_secret_key}) {
        std::size_t index = 0;
        const std::string_view placeholder = member->view();
        std::from_chars(placeholder.data(), placeholder.data() + placeholder.size(), index);
        *member = std::move(values[index]);
    }
    return identity;
}

}  // namespace vesk_client_core::crypto
