// Prints the native default feed addresses, one per line (release feed, then
// launcher feed), so the page tests can check that the page holds the same texts.
#include <cstdio>

#include "records/record_io.h"

int main() {
  const vantmoor::records::Settings defaults = vantmoor::records::default_settings();
  std::printf("%s\n%s\n", defaults.releaseEndpoint.c_str(),
              defaults.launcherUpdateEndpoint.c_str());
  return 0;
}
