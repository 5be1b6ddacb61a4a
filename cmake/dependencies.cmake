# Libraries from Debian 12, found through pkg-config and CMake's modules.
find_package(PkgConfig REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3>=3.38)
# The keyring: the Secret Service through libsecret (with GLib's D-Bus client).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1>=0.20)
find_package(nlohmann_json 3.11 REQUIRED)
# The JSON reader's first pass; its DOM parser picks the kernel for the
# processor at run time.
find_package(simdjson 3.0 REQUIRED)
# GIO's D-Bus client for the Linux platform layer and its tests.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0>=2.74)
# Asio from Boost's headers (no compiled Boost library is used).
find_package(Boost 1.81 EXACT REQUIRED)
# HTTPS for the updater: libcurl with OpenSSL (7.85 or later for the
# protocol lists by name).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
