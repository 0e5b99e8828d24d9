#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Data.hpp"
#include "platform/foundation/NoDestructor.hpp"

namespace lumora {

// The offline images that the extension carries in its bundle, and a random pick of one image's bytes.
//
// One instance per process, made at the first call of shared(): the bundle is searched once then and the file
// names found are kept for the life of the process. Nothing changes after construction, so every member may
// be called from any thread without a lock.
class OfflineImageManager {
 public:
  // The process-wide instance over the main bundle; the first call runs the bundle search on its thread, and
  // callers that arrive meanwhile wait for it and get the same instance.
  static OfflineImageManager& shared();

  OfflineImageManager(const OfflineImageManager&) = delete;
  OfflineImageManager& operator=(const OfflineImageManager&) = delete;

  // The complete bytes of one offline image chosen at random, or none (after an error line) when there is no
  // image or the chosen one cannot be found or read. Never throws.
  std::optional<platform::Data> getRandomOfflineImageData() const;
  // The file names found at construction, in the order found.
  std::vector<std::string> availableOfflineImages() const { return offlineImageNames; }
  bool hasOfflineImages() const { return !offlineImageNames.empty(); }

 private:
  // Searches `bundle`; the same bundle serves every later pick. Only shared() and the tests make instances.
  explicit OfflineImageManager(platform::Bundle bundle);
  friend struct OfflineImageManagerTestAccess;
  template <class>
  friend class platform::NoDestructor;

  platform::Bundle bundle_;
  std::vector<std::string> offlineImageNames;
};

}  // namespace lumora
