// A minisign key pair made by Debian's `minisign` tool in a temporary folder,
// and signatures made with it: real signatures in the tool's own format.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace vantmoor::test_support {

class MinisignSigner {
 public:
  // Generates an unencrypted key pair; aborts the test run when the tool fails.
  MinisignSigner();

  // The text of the public-key file.
  const std::string& public_key_file() const { return public_key_file_; }

  // The text of a signature file over `bytes` with this trusted comment,
  // prehashed ("ED") unless `legacy`.
  std::string sign(std::string_view bytes, std::string_view trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_file_;
};

}  // namespace vantmoor::test_support
