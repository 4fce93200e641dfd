// Build-time generator of the embedded page table: reads the page files,
// stores each as a Brotli stream, records the content-security-policy hashes
// of its scripts and styles, finds perfect-hash parameters for both maps, and
// writes one C++ source file that defines `embedded_assets()`.
//
// Usage: embed_ui_assets <output.cpp> <page folder> <relative file>...
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/perfect_hash_builder.h"

namespace {

using vantmoor::config::displaced_slot;
using vantmoor::config::Displacement;
using vantmoor::config::hash_key;
using vantmoor::config::KeyHashes;
using Bytes = std::vector<std::uint8_t>;

struct Asset {
  std::string key;
  Bytes compressed;
};

struct Hash {
  bool script;
  std::string source;
};

struct Page {
  std::string key;
  std::vector<Hash> hashes;
};

using PerfectHash = vantmoor::config::PerfectHashParameters;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "embed_ui_assets: " << why << "\n";
  std::exit(1);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes brotli_compress(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 1024);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &out_size, out.data()))
    fail("Brotli compression failed");
  out.resize(out_size);
  return out;
}

// "'sha256-<standard Base64>'" of `content`.
std::string csp_hash_source(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr))
    fail("SHA-256 failed");
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Inline <script> elements without "src" and <style> elements of an HTML page.
std::vector<Hash> inline_hashes(const std::string& html) {
  std::vector<Hash> hashes;
  const std::string folded = lower(html);
  for (const auto& [tag, script] :
       {std::pair<std::string, bool>{"script", true}, {"style", false}}) {
    const std::string open = "<" + tag;
    const std::string close = "</" + tag;
    std::size_t at = 0;
    while ((at = folded.find(open, at)) != std::string::npos) {
      const std::size_t after_name = at + open.size();
      if (after_name < folded.size() && folded[after_name] != '>' && folded[after_name] != ' ' &&
          folded[after_name] != '\t' && folded[after_name] != '\n' && folded[after_name] != '\r' &&
          folded[after_name] != '/') {
        at = after_name;
        continue;
      }
      const std::size_t tag_end = folded.find('>', after_name);
      if (tag_end == std::string::npos)
        break;
      const std::size_t content_end = folded.find(close, tag_end + 1);
      if (content_end == std::string::npos)
        break;
      const std::string attributes = folded.substr(after_name, tag_end - after_name);
      const bool external = script && attributes.find("src=") != std::string::npos;
      if (!external)
        hashes.push_back({script, csp_hash_source(std::string_view(html).substr(
                                      tag_end + 1, content_end - tag_end - 1))});
      at = content_end + close.size();
    }
  }
  return hashes;
}

PerfectHash find_map(const std::vector<std::string>& keys) {
  auto found = vantmoor::config::find_perfect_hash(keys);
  if (!found)
    fail("no perfect hash found for the page's keys");
  return std::move(*found);
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0)
      out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n};\n";
}

void write_displacements(std::ostream& out, const std::string& name,
                         const std::vector<Displacement>& displacements) {
  out << "constexpr Displacement " << name << "[] = {";
  for (const auto& [d1, d2] : displacements)
    out << "{" << d1 << "u, " << d2 << "u}, ";
  out << "};\n";
}

void write_hashes(std::ostream& out, const std::string& name, const std::vector<Hash>& hashes) {
  if (hashes.empty()) {
    out << "constexpr std::span<const CspHashEntry> " << name << ";\n";
    return;
  }
  out << "constexpr CspHashEntry " << name << "[] = {\n";
  for (const Hash& hash : hashes)
    out << "    {CspHashKind::" << (hash.script ? "kScript" : "kStyle") << ", "
        << cpp_string(hash.source) << "},\n";
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    fail("usage: embed_ui_assets <output.cpp> <page folder> <relative file>...");
  const std::string output_path = argv[1];
  const std::string folder = argv[2];

  std::vector<Asset> assets;
  std::vector<Hash> global_hashes;
  std::vector<Page> pages;
  for (int i = 3; i < argc; ++i) {
    const std::string relative = argv[i];
    const Bytes contents = read_file(folder + "/" + relative);
    const std::string key = "/" + relative;
    assets.push_back({key, brotli_compress(contents)});
    const std::string text(contents.begin(), contents.end());
    if (ends_with(key, ".js"))
      global_hashes.push_back({true, csp_hash_source(text)});
    if (ends_with(key, ".html"))
      pages.push_back({key, inline_hashes(text)});
  }

  std::vector<std::string> asset_keys;
  for (const Asset& asset : assets)
    asset_keys.push_back(asset.key);
  const PerfectHash asset_map = find_map(asset_keys);
  std::vector<std::string> page_keys;
  for (const Page& page : pages)
    page_keys.push_back(page.key);
  const PerfectHash page_map = find_map(page_keys);

  std::ostringstream out;
  out << "// Generated at build time from the page folder; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\n#include \"config/ui_asset_table.h\"\n\n"
      << "namespace vantmoor::config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    write_bytes(out, "kAsset" + std::to_string(i), assets[i].compressed);
  out << "\nconstexpr UiAssetEntry kAssetEntries[] = {\n";
  for (std::size_t owner : asset_map.slot_owner)
    out << "    {" << cpp_string(assets[owner].key) << ", kAsset" << owner << "},\n";
  out << "};\n";
  write_displacements(out, "kAssetDisplacements", asset_map.displacements);
  write_hashes(out, "kGlobalHashes", global_hashes);
  for (std::size_t i = 0; i < pages.size(); ++i)
    write_hashes(out, "kPageHashes" + std::to_string(i), pages[i].hashes);
  if (pages.empty()) {
    out << "constexpr std::span<const PageHashEntry> kPageEntries;\n"
        << "constexpr std::span<const Displacement> kPageDisplacements;\n";
  } else {
    out << "constexpr PageHashEntry kPageEntries[] = {\n";
    for (std::size_t owner : page_map.slot_owner)
      out << "    {" << cpp_string(pages[owner].key) << ", kPageHashes" << owner << "},\n";
    out << "};\n";
    write_displacements(out, "kPageDisplacements", page_map.displacements);
  }
  out << "\n}  // namespace\n\n"
      << "const UiAssetTable& embedded_assets() {\n"
      << "  static constexpr UiAssetTable table{\n"
      << "      {kAssetDisplacements, kAssetEntries, " << asset_map.key << "ULL},\n"
      << "      kGlobalHashes,\n"
      << "      {kPageDisplacements, kPageEntries, " << page_map.key << "ULL}};\n"
      << "  return table;\n}\n\n}  // namespace vantmoor::config\n";

  // Written whole through a temporary file, so an interrupted build leaves no half table.
  const std::string temporary = output_path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush())
      fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), output_path.c_str()) != 0)
    fail("cannot replace " + output_path);
  return 0;
}
