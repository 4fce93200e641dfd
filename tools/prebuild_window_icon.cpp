// Build-time decoding of the default window icon: the product icon the page
// embeds, decoded and scaled to the large-icon size by the launcher's own
// decoder, written as one C++ source file that defines
// `prebuilt_window_icon()`. The launcher then takes these pixels instead of
// decoding a 1254 x 1254 image on its configuration thread at every start.
// An icon that does not decode here leaves the pixels empty, and the
// launcher decodes (and reports) at start as before.
//
// Usage: prebuild_window_icon <output.cpp> <icon file>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codecs/icon_decoder.h"

namespace {

void write_source(const std::string& path, const vantmoor::platform::RgbaPixels* pixels) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from the product icon; do not edit.\n"
      << "#include \"config/window_icon.h\"\n\n"
      << "namespace vantmoor::config {\n";
  if (pixels != nullptr) {
    out << "namespace {\n\nalignas(16) constexpr std::uint8_t kPixels[] = {";
    for (std::size_t i = 0; i < pixels->rgba.size(); ++i) {
      if (i % 24 == 0)
        out << "\n";
      out << static_cast<unsigned>(pixels->rgba[i]) << ",";
    }
    out << "\n};\n\n}  // namespace\n\n"
        << "PrebuiltWindowIcon prebuilt_window_icon() {\n"
        << "  return {kPixels, " << pixels->width << "u, " << pixels->height << "u};\n}\n";
  } else {
    out << "\nPrebuiltWindowIcon prebuilt_window_icon() {\n  return {};\n}\n";
  }
  out << "\n}  // namespace vantmoor::config\n";
  if (!out) {
    std::cerr << "prebuild_window_icon: cannot write " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: prebuild_window_icon <output.cpp> <icon file>\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "prebuild_window_icon: cannot read " << argv[2] << "\n";
    return 1;
  }
  const std::vector<std::uint8_t> encoded((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
  const std::uint32_t size = vantmoor::platform::large_icon_size();
  auto pixels = vantmoor::platform::decode_icon_rgba(encoded, size, size);
  if (!pixels) {
    std::cerr << "prebuild_window_icon: " << argv[2]
              << " does not decode; the launcher decodes it at start: " << pixels.error() << "\n";
    write_source(argv[1], nullptr);
    return 0;
  }
  write_source(argv[1], &*pixels);
  return 0;
}
