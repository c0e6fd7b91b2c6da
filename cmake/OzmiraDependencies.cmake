# Every library the C++ side links, found once. scripts/setup installs them.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libcrypt)
# The C client's CMake package names a static library Debian does not ship; pkg-config is exact.
pkg_check_modules(LIBNATS REQUIRED IMPORTED_TARGET libnats)
# The Secret Service client (GLib and GIO with it) that holds the desktop program's passwords.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# GIO's D-Bus client: the file manager asked to show a downloaded installer.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The desktop program's front end is compiled in Brotli-compressed and decompressed per request.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
# The updater's signed files: BLAKE2b and Ed25519, the signature format's own primitives.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Excel workbooks a page saves are rewritten with their stored parts compressed (minizip over zlib).
# Its headers are included as <minizip/...>: its own folder is not put on the include path, where
# its "crypt.h" would stand in for the system's (libcrypt, the local server's password hash).
pkg_check_modules(MINIZIP REQUIRED minizip)
add_library(ozmira_minizip INTERFACE)
target_link_libraries(ozmira_minizip INTERFACE ${MINIZIP_LINK_LIBRARIES})

# Asio is header-only; this target carries its settings so every user gets the same ones.
add_library(ozmira_asio INTERFACE)
target_link_libraries(ozmira_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(ozmira_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)

if(OZMIRA_BUILD_TEST_SUPPORT)
  find_package(GTest REQUIRED)
  # libprotobuf: the CQG WebAPI codec's cross-check in its tests and its benchmark peer, never the
  # worker's codec (workers/tessaro/src/adapters/cqg/webapi/CMakeLists.txt).
  find_package(Protobuf 3.21 REQUIRED)
endif()
if(OZMIRA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The worker's configuration file and command line.
find_package(yaml-cpp REQUIRED)
find_package(CLI11 REQUIRED)
