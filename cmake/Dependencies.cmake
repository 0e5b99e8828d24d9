# Debian packages that scripts/setup installs.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMORA_PKG REQUIRED IMPORTED_TARGET
  libcurl openssl cairo pangocairo freetype2 gdk-pixbuf-2.0 gio-2.0 libpng libjpeg zlib)
# The window module's libraries, kept out of the executable.
pkg_check_modules(LUMORA_WINDOW_PKG REQUIRED IMPORTED_TARGET sdl2 x11 xext)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)

add_library(lumora_deps INTERFACE)
target_include_directories(lumora_deps SYSTEM INTERFACE ${ASIO_INCLUDE_DIR} ${NLOHMANN_JSON_INCLUDE_DIR})
target_link_libraries(lumora_deps INTERFACE PkgConfig::LUMORA_PKG)
add_library(lumora::deps ALIAS lumora_deps)

if(LUMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib openssl)
endif()
