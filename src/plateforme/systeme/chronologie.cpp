/*
 * Writes timestamped startup markers to stderr, and only when ORNIQ_CHRONOLOGIE is set. active()
 * reads the environment once and keeps the answer, so when the variable is unset each marquer()
 * call costs just that test.
 */
#include "plateforme/systeme/chronologie.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace plateforme::chronologie {

bool active() {
  static const bool ACTIVE = std::getenv("ORNIQ_CHRONOLOGIE") != nullptr;
  return ACTIVE;
}

void marquer(std::string_view etape, std::string_view detail) {
  if (!active()) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  char horloge[32];
  std::snprintf(horloge, sizeof horloge, "%.3f",
                static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
  std::string ligne = "orniq-chronologie ";
  ligne.append(horloge).append(" ").append(etape);
  if (!detail.empty()) ligne.append(" ").append(detail);
  ligne += '\n';
  // Une seule écriture : les lignes de fils différents ne se mêlent pas.
  (void)!::write(STDERR_FILENO, ligne.data(), ligne.size());
}

}  // namespace plateforme::chronologie
