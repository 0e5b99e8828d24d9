#pragma once

#include <new>
#include <utility>

namespace platform {

// Holds an object that lives until the process ends: it is made in place and never destroyed, so threads that
// are still running while the process exits (or at-exit handlers) may keep using it. Meant for function-local
// statics:
//
//   const Logger& logger() {
//     static const NoDestructor<Logger> instance("subsystem", "category");
//     return *instance;
//   }
//
// Its storage is static, so what the object points to stays reachable and is not reported as leaked.
template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
