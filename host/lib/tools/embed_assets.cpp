// Build step: compresses each built web file with Brotli (quality 11, 22-bit
// window) into a generated C++ asset table, computes the content-security
// policy hashes of the named scripts, and embeds the 32×32 RGBA default
// window icon from its PNG.
//
// embed_assets OUTPUT.cpp DIST_DIR --file /PATH=FILE... --hash /PATH... --window-icon PNG

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed_assets: " << message << "\n";
    std::exit(1);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& raw, const std::string& name) {
    Bytes out(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                               out.data())) {
        fail("cannot compress " + name);
    }
    out.resize(size);
    // The stream must give back exactly the file.
    Bytes check(raw.size() + 1);
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &decoded, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != raw.size() || !std::equal(raw.begin(), raw.end(), check.begin())) {
        fail("the compressed stream of " + name + " does not decode to the file");
    }
    return out;
}

std::string script_hash(const Bytes& raw) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, raw.data(), raw.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

Bytes window_icon(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        fail("cannot read the window icon " + png.string() + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    if (image.width != 32 || image.height != 32) {
        png_image_free(&image);
        fail("the window icon must be 32 by 32 pixels");
    }
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        fail("cannot decode the window icon: " + std::string(image.message));
    }
    if (pixels.size() != 4096) {
        fail("the window icon is not 4096 bytes of RGBA");
    }
    return pixels;
}

void write_bytes(std::ostream& out, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
    }
    out << "\n";
}

std::string literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        fail("libsodium did not start");
    }
    if (argc < 3) {
        fail(
            "usage: embed_assets OUTPUT.cpp DIST_DIR [--file /PATH=FILE]... [--hash /PATH]... "
            "--window-icon PNG");
    }
    const fs::path output = argv[1];
    const fs::path dist = argv[2];
    std::map<std::string, fs::path> files;  // by table path, sorted
    std::vector<std::string> hashed;
    fs::path icon;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            fail("missing value after " + arg);
        }
        const std::string value = argv[++i];
        if (arg == "--file") {
            const auto eq = value.find('=');
            if (eq == std::string::npos || value.empty() || value[0] != '/') {
                fail("--file takes /PATH=FILE");
            }
            files[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (arg == "--hash") {
            hashed.push_back(value);
        } else if (arg == "--window-icon") {
            icon = value;
        } else {
            fail("unknown argument " + arg);
        }
    }
    // Every file of the web build, under its path below the build directory.
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            files.emplace("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
        }
    }
    if (icon.empty()) {
        fail("--window-icon is required");
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the built web files; do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n"
        << "#include \"host/lib/assets.hpp\"\n\n"
        << "namespace client_lib::assets {\n\nnamespace {\n\n";
    std::vector<std::string> entries;
    std::map<std::string, std::string> hashes;
    std::size_t index = 0;
    for (const auto& [path, file] : files) {
        const Bytes raw = read_file(file);
        const Bytes stream = compress(raw, path);
        out << "// " << path << ": " << stream.size() << " bytes stored, " << raw.size()
            << " decoded\nconstexpr std::uint8_t stream_" << index << "[] = {";
        write_bytes(out, stream);
        out << "};\n\n";
        std::ostringstream entry;
        entry << '{' << literal(path) << ", stream_" << index << ", " << raw.size() << '}';
        entries.push_back(entry.str());
        if (std::find(hashed.begin(), hashed.end(), path) != hashed.end()) {
            hashes[path] = script_hash(raw);
        }
        ++index;
    }
    out << "constexpr vesk_shell::EmbeddedAsset files[] = {\n";
    for (const std::string& e : entries) {
        out << "    " << e << ",\n";
    }
    out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
    for (const std::string& path : hashed) {
        auto it = hashes.find(path);
        if (it == hashes.end()) {
            fail("no built file " + path + " to hash");
        }
        out << "    " << literal(it->second) << ",  // " << path << "\n";
    }
    out << "};\n\n"
        << "// The pages' inline scripts: the one page has none.\n"
        << "const vesk_shell::PageHashes page_hashes[] = {{\"/index.html\", {}}};\n\n"
        << "constexpr std::uint8_t window_icon_pixels[] = {";
    write_bytes(out, window_icon(icon));
    out << "};\n\n}  // namespace\n\n"
        << "const vesk_shell::AssetTable& table() {\n"
        << "    static const vesk_shell::AssetTable assets{files, script_hashes, page_hashes};\n"
        << "    return assets;\n}\n\n"
        << "vesk_shell::Image default_window_icon() {\n"
        << "    return vesk_shell::Image{32, 32, window_icon_pixels};\n}\n\n"
        << "}  // namespace client_lib::assets\n";

    // Written only when it changed, so an unchanged web build compiles nothing.
    const std::string text = out.str();
    if (fs::exists(output)) {
        const Bytes old = read_file(output);
        if (std::string(old.begin(), old.end()) == text) {
            return 0;
        }
    }
    fs::create_directories(output.parent_path());
    std::ofstream(output, std::ios::binary) << text;
    return 0;
}
