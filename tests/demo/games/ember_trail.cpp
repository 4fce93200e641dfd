// A small demo game that writes nothing: it greets, waits a moment and ends.
#include <chrono>
#include <iostream>
#include <thread>

int main() {
  std::cout << "Ember Trail: the trail is warm tonight." << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return 0;
}
