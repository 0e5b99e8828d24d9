#pragma once

#include <chrono>
#include <cstddef>

// What one HTTP exchange may take: the largest body kept (counted after content decoding) and how long it may
// last. A request past a limit fails with a URLError; the callers' failure roads take it from there.
namespace platform::net::limits {

// An image download.
inline constexpr std::size_t imageBody = 64 * 1024 * 1024;
// The answer to a backend call.
inline constexpr std::size_t backendAnswer = 1024 * 1024;
// The longest URL a request may have. Servers refuse far shorter ones (nginx: 8 KiB by default); curl cannot
// send one near 1 MiB at all and would report it as a lack of memory.
inline constexpr std::size_t urlLength = 64 * 1024;
// No byte moving in either direction (connecting included) for this long ends a request.
inline constexpr std::chrono::seconds idleTimeout{60};
// No request lasts longer than this, however steadily its bytes arrive.
inline constexpr std::chrono::seconds deadline{120};

}  // namespace platform::net::limits
