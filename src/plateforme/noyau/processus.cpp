#include "plateforme/noyau/processus.hpp"

#include <fstream>
#include <iterator>

namespace plateforme {

std::vector<std::string> arguments_du_processus() {
  // Sous Linux, la ligne de commande entière est dans /proc, chaque
  // argument terminé par un octet nul.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string brut((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t debut = 0;
  while (debut < brut.size()) {
    auto fin = brut.find('\0', debut);
    if (fin == std::string::npos) fin = brut.size();
    arguments.emplace_back(brut.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return arguments;
}

}  // namespace plateforme
