// The launcher's process entry: no argument is read; start-up does the rest.
#include "public_app/start_launcher.h"

int main() {
  vantmoor::app::start_launcher();
  return 0;
}
