// Text rules for configured endpoints and server hosts.
#pragma once

#include <string>
#include <string_view>

namespace vantmoor::security {

// True when a "."-separated label is empty, longer than 63 bytes, begins or
// ends with "-", or holds anything but ASCII letters, digits and "-".
bool has_invalid_host_label(std::string_view host);

// Replaces every "{channel}" in `endpoint_template`, left to right, by `channel` as is.
std::string expand_channel(std::string_view endpoint_template, std::string_view channel);

}  // namespace vantmoor::security
