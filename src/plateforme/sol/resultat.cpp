/*
 * Keeps a per-thread execution context that PorteeContexte sets for a scope and restores on exit,
 * and that fatal reads to decide how to stop: throw FinDeTache in a task, abort in a system
 * callback, otherwise print and exit with 101.
 */
#include "plateforme/sol/resultat.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace plateforme::inline sol {

namespace {
thread_local Contexte contexte_fil = Contexte::Evenement;
}

Contexte contexte_courant() { return contexte_fil; }

PorteeContexte::PorteeContexte(Contexte c) : precedent_(contexte_fil) { contexte_fil = c; }
PorteeContexte::~PorteeContexte() { contexte_fil = precedent_; }

void fatal(std::string_view texte) {
  switch (contexte_fil) {
    case Contexte::Tache:
      throw FinDeTache{std::string(texte)};
    case Contexte::RappelSysteme:
      std::fprintf(stderr, "%.*s\n", static_cast<int>(texte.size()), texte.data());
      std::fflush(stderr);
      std::abort();
    case Contexte::Evenement:
      break;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(texte.size()), texte.data());
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors.
  std::_Exit(101);
}

}  // namespace plateforme::inline sol
