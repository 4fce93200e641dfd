// The write-and-read-back property every record reader keeps: a record read
// from any input is written, read back to an equal record, and written again
// to the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "fuzz/fuzz_check.h"

namespace vantmoor::fuzz {

template <typename Record, typename Read, typename Write>
void check_round_trip(std::string_view input, Read read, Write write) {
  Result<Record> first = read(input);
  if (!first)
    return;
  std::string written;
  write(*first, written);
  Result<Record> again = read(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *first);
  std::string rewritten;
  write(*again, rewritten);
  FUZZ_CHECK(rewritten == written);
}

}  // namespace vantmoor::fuzz
