/*
 * Creates and removes per-test temporary directories and writes fixture files into them. It also
 * resolves the source, runtime and bundle directories from the LUMORA_SOURCE_DIR and
 * LUMORA_RUNTIME_DIR macros.
 */
#include "support/Fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace lumora::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lumora-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the path of the
  // created directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal there instead of throwing out of the
  // destructor.
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view contents) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

fs::path sourceDir() { return fs::path(LUMORA_SOURCE_DIR); }
fs::path runtimeDir() { return fs::path(LUMORA_RUNTIME_DIR); }
// lexically_normal folds the ".." purely textually, without touching the file system.
fs::path builtBundleDir() { return (runtimeDir() / "../share/lumora-widget").lexically_normal(); }

}  // namespace lumora::test
