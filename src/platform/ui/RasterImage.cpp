#include "platform/ui/RasterImage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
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

struct WriteTarget {
  int fd;
  int error = 0;
};

cairo_status_t writeAll(void* closure, const unsigned char* data, unsigned int length) {
  auto& target = *static_cast<WriteTarget*>(closure);
  while (length > 0) {
    const ssize_t n = ::write(target.fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      target.error = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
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
  std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0)
    throw Error(kDomain, 4, "Cannot create a file in " + directory.string() + ": " + systemMessage(errno));

  int error = 0;
  WriteTarget target{fd.get()};
  cairo_surface_flush(surface_.get());
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface_.get(), writeAll, &target);
  if (status != CAIRO_STATUS_SUCCESS) error = target.error != 0 ? target.error : EIO;
  if (error == 0 && ::fchmod(fd.get(), 0644) != 0) error = errno;
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw Error(kDomain, 5, "Cannot write " + path.string() + ": " + systemMessage(error));
  }
}

}  // namespace platform::ui
