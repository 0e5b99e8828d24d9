#pragma once

// The file structure of the image formats a widget shows, read without decoding any pixels.

#include <cstdint>
#include <optional>
#include <span>

namespace platform::ui::detail {

enum class ImageFormat { png, jpeg, gif, webp };

// The format by the file's first bytes; none for anything else (SVG, TIFF, ICO, XPM, ... and empty bytes).
std::optional<ImageFormat> sniffFormat(std::span<const std::uint8_t> bytes);

// gdk-pixbuf's name of the format's loader.
const char* loaderName(ImageFormat format);

enum class Completeness { complete, truncated, malformed };

// Walks the file's structure to its end: PNG chunks (with the CRC of each critical chunk) up to IEND, JPEG
// segments and entropy-coded data up to EOI, GIF blocks up to the trailer, the RIFF length of WebP.
Completeness checkStructure(ImageFormat format, std::span<const std::uint8_t> bytes);

// Inflates the image data of a PNG whose structure is complete, without keeping any of it: true when it holds
// a valid filter byte at the start of every row and at least as many rows as the header declares (more is
// ignored, as decoders do).
bool verifyPngImageData(std::span<const std::uint8_t> bytes);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace platform::ui::detail
