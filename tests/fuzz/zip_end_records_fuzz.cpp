// The end-record reader that bounds an archive's entry count before the ZIP
// library reads its directory. The input is a whole archive. The declared
// count must bound what the library finds: whenever the library opens the
// archive, it holds no more entries than the end records declare (none when
// there is no record).

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/zip_end_records.h"

namespace {

// Beyond this the library is not asked: it would allocate for every entry.
constexpr std::uint64_t kLibraryCheckLimit = 100000;

std::optional<std::uint64_t> library_entry_count(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr)
    return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  zip_discard(archive);
  return count < 0 ? std::nullopt : std::optional<std::uint64_t>(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const std::size_t tail_offset = size - std::min(size, vantmoor::platform::ZIP_END_SEARCH_SPAN);
  const auto declared = vantmoor::platform::largest_declared_entry_count(
      archive.substr(tail_offset), tail_offset,
      [archive](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
        if (offset > archive.size() || archive.size() - offset < length)
          return std::nullopt;
        return std::string(archive.substr(offset, length));
      });
  if (declared && *declared > kLibraryCheckLimit)
    return 0;
  if (auto found = library_entry_count(data, size))
    FUZZ_CHECK(*found <= declared.value_or(0));  // an empty file opens as an empty archive
  return 0;
}
