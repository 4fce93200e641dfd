// The end-record reader and the central header count that bound an archive's
// entries before the ZIP library reads its directory. The input is a whole
// archive. Both must bound what the library finds: whenever the library opens
// an archive the check does not refuse as holding several records, it holds
// no more entries than the end records declare, nor than the headers counted
// over their spans (none when there is no record); and no more than the check
// answers, or, when the library took a stored ZIP's record, than those may
// name.

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
  using namespace vantmoor::platform;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const std::size_t tail_offset = size - std::min(size, ZIP_END_SEARCH_SPAN);
  const ZipReadInto read_into = [archive](std::uint64_t offset,
                                          std::span<char> into) -> std::optional<std::size_t> {
    if (offset >= archive.size())
      return 0;
    const std::size_t n = std::min<std::size_t>(into.size(), archive.size() - offset);
    std::copy_n(archive.data() + offset, n, into.data());
    return n;
  };
  const auto directories =
      declared_directories(archive.substr(tail_offset), tail_offset, read_into);
  FUZZ_CHECK(directories.has_value());  // reads from memory never fail
  std::uint64_t declared = 0;
  std::uint64_t counted = 0;
  for (const DeclaredDirectory& directory : *directories) {
    if (directory.runs_past_its_record || directory.entries > kLibraryCheckLimit)
      return 0;
    const auto headers = count_central_headers(directory, kLibraryCheckLimit, read_into);
    FUZZ_CHECK(headers.has_value() && *headers <= kLibraryCheckLimit + 1);
    if (*headers > kLibraryCheckLimit)
      return 0;
    declared = std::max(declared, directory.entries);
    counted = std::max(counted, *headers);
  }
  const auto checked =
      check_end_records(archive.substr(tail_offset), tail_offset, kLibraryCheckLimit, read_into);
  FUZZ_CHECK(checked.has_value());
  if (checked->several_records) {
    FUZZ_CHECK(directories->size() > 1);  // one record is never refused as several
    return 0;
  }
  // Stored ZIPs' records are left out of the answer.
  FUZZ_CHECK(checked->most_entries <= std::max(declared, counted));
  // An empty file opens as an empty archive; otherwise the library went
  // through exactly the headers of the directory it took.
  if (auto found = library_entry_count(data, size)) {
    FUZZ_CHECK(*found <= declared);
    FUZZ_CHECK(*found <= counted);
    FUZZ_CHECK(*found <= std::max(checked->most_entries, ZIP_STORED_RECORDS_HEADERS));
  }
  return 0;
}
