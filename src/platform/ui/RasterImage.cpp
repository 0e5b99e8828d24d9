#include "platform/ui/RasterImage.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/Error.hpp"

namespace platform::ui {
namespace {

constexpr const char* kDomain = "platform.ui";

std::string systemMessage(int error) {
  return std::strerror(error);
}

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; returns 0 or the errno of close().
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Replaces the trailing "XXXXXX" of `name` with random letters and digits, as mkstemp does.
void randomName(std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kLetters[pick(random)];
}

// The bytes libpng writes go straight to the file. Plain data: it outlives a longjmp out of writeBytes().
struct WriteTarget {
  int fd;
  int error;
};

void writeBytes(png_structp png, png_bytep data, std::size_t length) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  while (length > 0) {
    const ssize_t n = ::write(target->fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      target->error = errno;
      png_error(png, "write failed");
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}
void flushNothing(png_structp) {}

// libpng errors unwind to the setjmp in encodeRows(); warnings are of no interest.
[[noreturn]] void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// One row of premultiplied ARGB32 as straight-alpha RGBA (or RGB when `alpha` is false), the way cairo's own
// PNG writer unpremultiplies: a transparent pixel is all zero, a colour is rounded to the nearest value.
void unpremultiplyRow(const unsigned char* in, int width, bool alpha, png_bytep out) {
  for (int x = 0; x < width; ++x, in += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, in, sizeof pixel);
    const std::uint32_t a = pixel >> 24;
    std::uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    *out++ = static_cast<png_byte>(r);
    *out++ = static_cast<png_byte>(g);
    *out++ = static_cast<png_byte>(b);
    if (alpha) *out++ = static_cast<png_byte>(a);
  }
}

bool opaque(const unsigned char* pixels, int stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
      if ((pixel >> 24) != 0xff) return false;
    }
  }
  return true;
}

struct Pixels {
  const unsigned char* data;
  int stride, width, height;
  bool alpha;
};

// The frame libpng's errors longjmp back to: it holds no object with a destructor, and none of its locals is
// used after the jump. `row` has room for one converted row. Fast compression (zlib level 1) with the Sub
// filter, which suits photographs and costs little.
bool encodeRows(png_structp png, png_infop info, const Pixels* pixels, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels->width), static_cast<png_uint_32>(pixels->height),
               8, pixels->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < pixels->height; ++y) {
    unpremultiplyRow(pixels->data + static_cast<std::ptrdiff_t>(y) * pixels->stride, pixels->width,
                     pixels->alpha, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

// A libpng write struct and its info struct, destroyed together.
class Writer {
 public:
  explicit Writer(WriteTarget* target)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
    if (info_) png_set_write_fn(png_, target, writeBytes, flushNothing);
  }
  ~Writer() {
    if (png_) png_destroy_write_struct(&png_, &info_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  explicit operator bool() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Writes the surface as a PNG to `fd`; 0 or an errno value.
int encodePng(cairo_surface_t* surface, int fd) {
  cairo_surface_flush(surface);
  Pixels pixels{cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface),
                cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), true};
  if (pixels.width == 0 || pixels.height == 0) return EINVAL;  // PNG has no empty image
  pixels.alpha = !opaque(pixels.data, pixels.stride, pixels.width, pixels.height);
  WriteTarget target{fd, 0};
  const Writer writer(&target);
  if (!writer) return ENOMEM;
  std::vector<png_byte> row(static_cast<std::size_t>(pixels.width) * (pixels.alpha ? 4 : 3));
  if (encodeRows(writer.png(), writer.info(), &pixels, row.data())) return 0;
  return target.error != 0 ? target.error : EIO;
}

// The prefix of the temporary names of `name`'s writers: ".<name>.tmp-".
std::string temporaryPrefix(const std::string& name) {
  return "." + name + ".tmp-";
}

// Removes temporary files that an earlier writer of `name` left behind when it was killed mid-write: regular
// files named ".<name>.tmp-" and six letters or digits (mkstemp's names), in `directory` only.
void removeStaleTemporaries(const std::filesystem::path& directory, const std::string& name) {
  const std::string prefix = temporaryPrefix(name);
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
      std::filesystem::remove(it->path(), ignored);
  }
}

// A complete temporary file for the caller to rename over the target: its path (empty when it has none), and
// 0 or the errno value of a failure (the caller then removes the file).
struct Written {
  std::string name;
  int error = 0;
};

// Makes the file readable like any other and durable before it gets its final name; 0 or an errno value.
int finish(int fd) {
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return errno;
  return 0;
}

// Writes into an unnamed file (O_TMPFILE), which a killed writer cannot leave behind, and gives it a
// temporary name only once complete (linkat cannot replace a file, so the caller renames it over the target).
// False, with nothing left behind, where the file system has no unnamed files or they cannot be linked (no
// /proc).
bool writeUnnamed(cairo_surface_t* surface, const std::filesystem::path& directory, const std::string& name,
                  Written& out) {
  FileDescriptor fd(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  out.error = encodePng(surface, fd.get());
  if (out.error == 0) out.error = finish(fd.get());
  if (out.error != 0) return true;
  const std::string source = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt < 100 && out.name.empty(); ++attempt) {
    std::string candidate = (directory / (temporaryPrefix(name) + "XXXXXX")).string();
    randomName(candidate);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
      out.name = std::move(candidate);
    else if (errno != EEXIST)
      return false;
  }
  if (out.name.empty()) out.error = EEXIST;
  if (const int closed = fd.close(); out.error == 0) out.error = closed;
  return true;
}

// Writes into a file under a temporary name, for file systems without unnamed files.
Written writeNamed(cairo_surface_t* surface, const std::filesystem::path& directory,
                   const std::string& name) {
  Written out{(directory / (temporaryPrefix(name) + "XXXXXX")).string()};
  FileDescriptor fd(::mkostemp(out.name.data(), O_CLOEXEC));
  if (fd.get() < 0)
    throw Error(kDomain, 4, "Cannot create a file in " + directory.string() + ": " + systemMessage(errno));
  out.error = encodePng(surface, fd.get());
  if (out.error == 0) out.error = finish(fd.get());
  if (const int closed = fd.close(); out.error == 0) out.error = closed;
  return out;
}

}  // namespace

RasterImage::RasterImage(int width, int height) {
  if (width < 0 || height < 0) throw Error(kDomain, 1, "Invalid image size");
  surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (const auto status = cairo_surface_status(surface_.get()); status != CAIRO_STATUS_SUCCESS)
    throw Error(kDomain, 2, std::string("Cannot create an image: ") + cairo_status_to_string(status));
}

int RasterImage::width() const {
  return cairo_image_surface_get_width(surface_.get());
}
int RasterImage::height() const {
  return cairo_image_surface_get_height(surface_.get());
}

std::uint32_t RasterImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) throw Error(kDomain, 3, "Pixel outside the image");
  cairo_surface_flush(surface_.get());
  const unsigned char* row = cairo_image_surface_get_data(surface_.get()) +
                             static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_.get());
  std::uint32_t value;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
  return value;
}

RasterImage::Rgba RasterImage::color(int x, int y) const {
  const std::uint32_t p = pixel(x, y);
  const unsigned a = p >> 24;
  auto channel = [a](unsigned premultiplied) -> std::uint8_t {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255u, (premultiplied * 255 + a / 2) / a));
  };
  return {channel((p >> 16) & 0xff), channel((p >> 8) & 0xff), channel(p & 0xff),
          static_cast<std::uint8_t>(a)};
}

void RasterImage::writePng(const std::filesystem::path& path) const {
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  removeStaleTemporaries(directory, name);

  Written written;
  if (!writeUnnamed(surface_.get(), directory, name, written))
    written = writeNamed(surface_.get(), directory, name);
  int error = written.error;
  if (error == 0 && std::rename(written.name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    if (!written.name.empty()) ::unlink(written.name.c_str());
    throw Error(kDomain, 5, "Cannot write " + path.string() + ": " + systemMessage(error));
  }
}

}  // namespace platform::ui
