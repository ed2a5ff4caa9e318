#include "plateforme/systeme/processus.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace plateforme::inline systeme {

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

namespace {
std::mutex MUTEX_VARIABLES;
std::vector<std::string> VARIABLES_POSEES;
}  // namespace

void poser_variable_moteur(const char* nom, const char* valeur) {
  std::lock_guard<std::mutex> garde(MUTEX_VARIABLES);
  if (std::getenv(nom)) return;
  if (::setenv(nom, valeur, 0) == 0) VARIABLES_POSEES.emplace_back(nom);
}

std::vector<std::string> variables_moteur() {
  std::lock_guard<std::mutex> garde(MUTEX_VARIABLES);
  return VARIABLES_POSEES;
}

std::vector<std::string> environnement_enfant() {
  auto exclues = variables_moteur();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    auto nom = v.substr(0, v.find('='));
    if (std::find(exclues.begin(), exclues.end(), nom) == exclues.end()) env.emplace_back(v);
  }
  return env;
}

std::vector<char*> tableau_c(const std::vector<std::string>& chaines) {
  std::vector<char*> tableau;
  tableau.reserve(chaines.size() + 1);
  for (const auto& c : chaines) tableau.push_back(const_cast<char*>(c.c_str()));
  tableau.push_back(nullptr);
  return tableau;
}

}  // namespace plateforme::inline systeme
