/*
 * Decodes an image with a gdk-pixbuf loader, scales it, adds an alpha channel where needed and
 * copies the rows into a tightly packed buffer. Unique pointers drop the references to the loader
 * and to both derived images on every return path, while the decoded image is borrowed and lives
 * only as long as the loader.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/codecs/icon_decoder.h"

namespace vantmoor::platform {
namespace {

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

// Takes the loader's error, leaving its text.
std::string take_error(GError* error) {
  // The text is copied first, because clearing the error frees the message.
  std::string text = error != nullptr ? error->message : "unknown image loader error";
  g_clear_error(&error);
  return text;
}

}  // namespace

std::uint32_t large_icon_size() {
  return 32;
}

Result<RgbaPixels> decode_icon_rgba(std::span<const std::uint8_t> encoded, std::uint32_t width,
                                    std::uint32_t height) {
  // Keeps 4 * width * height within int without computing the product, which could overflow: at
  // height 32 the widest accepted width is 16777215.
  if (width == 0 || height == 0 || width > std::numeric_limits<int>::max() / 4 / height)
    return Failure{"Invalid argument (os error 22)"};
  Loader loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  // A loader has to be closed before its last reference goes, even after a failed write; that
  // second error is ignored so the first is reported.
  if (!gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &error)) {
    (void)gdk_pixbuf_loader_close(loader.get(), nullptr);
    return Failure{take_error(error)};
  }
  // Closing ends the input, so data that stops too early can still fail here.
  if (!gdk_pixbuf_loader_close(loader.get(), &error))
    return Failure{take_error(error)};
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr)
    return Failure{"the image loader produced no image"};

  Pixbuf scaled(gdk_pixbuf_scale_simple(decoded, static_cast<int>(width), static_cast<int>(height),
                                        GDK_INTERP_HYPER));
  if (!scaled)
    return Failure{"the image could not be scaled"};
  Pixbuf rgba(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
      gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return Failure{"the image could not be converted to 8-bit RGBA"};

  RgbaPixels out;
  out.width = width;
  out.height = height;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(width);
  out.rgba.resize(row_bytes * height);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  // Row by row, because the source stride may include padding that the result must not contain.
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(out.rgba.data() + row * row_bytes, pixels + row * stride, row_bytes);
  return out;
}

}  // namespace vantmoor::platform
