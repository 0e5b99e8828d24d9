/*
 * Locates and reads the widget's resource bundle. A Bundle keeps its root directory and, when
 * Info.json is present, that file's parsed object. main() picks the root once per process, and
 * resource lookups join names onto the root and check the file system on every call. readFile()
 * and the file-name helpers support both Info.json loading and resource listing.
 */
#include "platform/foundation/Bundle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"

#ifndef LUMORA_BUNDLE_RELATIVE
#define LUMORA_BUNDLE_RELATIVE "../share/lumora-widget"
#endif

namespace platform {
namespace fs = std::filesystem;

Bundle::Bundle(fs::path root) : root_(std::move(root)) {
  const fs::path infoPath = root_ / "Info.json";
  std::error_code ec;
  // Uses the status overload that takes an error code, so a missing Info.json is not an error and
  // the bundle keeps the empty object that info_ starts as; any other failure, such as a
  // permission error, is a SettingsError.
  const auto status = fs::status(infoPath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw SettingsError(infoPath.string() + ": " + ec.message());
  if (!fs::exists(status)) return;
  if (!fs::is_regular_file(status)) throw SettingsError(infoPath.string() + ": not a regular file");
  const auto bytes = readFile(infoPath);
  if (!bytes) throw SettingsError(infoPath.string() + ": cannot be read");
  try {
    // The parser also refuses text that is not UTF-8.
    info_ = nlohmann::json::parse(bytes->view());
  } catch (const nlohmann::json::exception& e) {
    throw SettingsError(infoPath.string() + ": not valid JSON (" + e.what() + ")");
  }
  if (!info_.is_object()) throw SettingsError(infoPath.string() + ": must hold a JSON object");
}

const Bundle& Bundle::main() {
  // Never destroyed: tasks still running while the process exits read it.
  static const NoDestructor<Bundle> bundle([] {
    // A set, non-empty LUMORA_BUNDLE_PATH wins and must name a directory; an empty value is
    // ignored like an unset one.
    if (const char* env = std::getenv("LUMORA_BUNDLE_PATH"); env && *env) {
      std::error_code ec;
      if (!fs::is_directory(env, ec))
        throw SettingsError(std::string("LUMORA_BUNDLE_PATH: no such directory: ") + env);
      return Bundle(fs::path(env));
    }
    // Example: an executable at /opt/w/bin/widget gives /opt/w/bin/../share/lumora-widget,
    // normalised to /opt/w/share/lumora-widget.
    const fs::path candidate = (executableDirectory() / LUMORA_BUNDLE_RELATIVE).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(candidate, ec))
      throw SettingsError("the widget's bundle was not found at " + candidate.string() +
                          " (set LUMORA_BUNDLE_PATH)");
    return Bundle(candidate);
  }());
  return *bundle;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto id = infoString("identifier");
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const auto it = info_.find(key);
  // A JSON null is treated like a missing key; a number, flag, array or object is a SettingsError.
  if (it == info_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw SettingsError((root_ / "Info.json").string() + ": \"" + std::string(key) + "\" must be a string");
  return it->get<std::string>();
}

std::optional<fs::path> Bundle::path(std::string_view name, std::string_view type,
                                     std::string_view subdirectory) const {
  std::string file(name);
  // For example, name "icon" and type "png" give icon.png; an empty type looks for the bare name.
  if (!type.empty()) file += "." + std::string(type);
  const fs::path p = (subdirectory.empty() ? root_ : root_ / subdirectory) / file;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

std::vector<fs::path> Bundle::paths(std::string_view type, std::string_view subdirectory) const {
  std::vector<fs::path> out;
  const fs::path dir = subdirectory.empty() ? root_ : root_ / subdirectory;
  std::error_code ec;
  // A missing or unreadable directory ends the loop with what was gathered, so it gives an empty
  // list, not an error; entries whose type cannot be read are skipped.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const std::string name = it->path().filename().string();
    if (pathExtension(name) == type) out.push_back(it->path());
  }
  // All paths share one directory prefix, so sorting whole paths orders them by file name.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Data> readFile(const fs::path& path) {
  // POSIX reads, so that an error in the middle of the file gives none instead of a silently short file.
  // O_NONBLOCK: a FIFO or device must not hang the open; fstat then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Sized by fstat, plus one byte so that a file of exactly that size ends with one read of 0 bytes.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);  // the file grew while being read
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  bytes.resize(used);
  return Data(std::move(bytes));
}

std::string lastPathComponent(const fs::path& path) { return path.filename().string(); }

std::string deletingPathExtension(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  // A dot at index 0 marks a hidden file, not an extension: ".profile" stays whole, while
  // "a.tar.gz" becomes "a.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string pathExtension(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  // Same dot rule: "a.tar.gz" gives "gz", while ".profile" and "README" give an empty string.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(fileName.substr(dot + 1));
}

fs::path executableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

}  // namespace platform
