#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::test {

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory, creating parent directories; returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path sourceDir();
// The directory of the built executables (lumora-widget) and of the built bundle.
std::filesystem::path runtimeDir();
std::filesystem::path builtBundleDir();

}  // namespace lumora::test
