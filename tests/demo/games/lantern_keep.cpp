// A small demo game: it keeps a save file in its working folder (the
// launcher starts games in their player-data folder), counts how often it was
// played, and stays open for a few seconds so the launcher shows it running.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main() {
  const char* save_name = "lantern-save.txt";
  int sessions = 0;
  {
    std::ifstream in(save_name);
    std::string label;
    in >> label >> sessions;
  }
  ++sessions;
  {
    std::ofstream out(save_name, std::ios::trunc);
    out << "sessions " << sessions << "\n";
  }
  std::cout << "Lantern Keep: session " << sessions << " saved to " << save_name << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return 0;
}
