// Entry point of the launcher. The native window arrives with the shell; until
// then the program says so and exits.
#include <cstdio>

int main() {
  std::fputs("Vantmoor Games: the engine library is built; the launcher window is not built yet.\n",
             stderr);
  return 0;
}
