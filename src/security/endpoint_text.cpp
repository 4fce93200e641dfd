/*
 * Checks host names label by label and fills the channel into endpoint templates. Both functions
 * are plain scans over the text that keep no state.
 */
#include "security/endpoint_text.h"

namespace vantmoor::security {
namespace {

bool is_invalid_label(std::string_view label) {
  // Emptiness is tested first because front() and back() need at least one character.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return true;
  }
  for (char c : label) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok)
      return true;
  }
  return false;
}

}  // namespace

bool has_invalid_host_label(std::string_view host) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (is_invalid_label(label))
      return true;
    // The last label has been checked by now. An empty host, "a..b" and "a." all fail, since each
    // holds an empty label.
    if (dot == std::string_view::npos)
      return false;
    start = dot + 1;
  }
}

std::string expand_channel(std::string_view endpoint_template, std::string_view channel) {
  constexpr std::string_view kPlaceholder = "{channel}";
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t found = endpoint_template.find(kPlaceholder, start);
    if (found == std::string_view::npos)
      break;
    out.append(endpoint_template.substr(start, found - start));
    out.append(channel);
    // The search resumes in the template, so a marker inside the channel text is not expanded
    // again.
    start = found + kPlaceholder.size();
  }
  out.append(endpoint_template.substr(start));
  return out;
}

}  // namespace vantmoor::security
