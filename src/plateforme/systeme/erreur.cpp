#include "plateforme/systeme/erreur.hpp"

#include <cstring>

namespace plateforme::inline systeme {

std::string texte_erreur_systeme(int code) {
  char tampon[256];
  // Version GNU : rend un pointeur, pas forcément vers le tampon.
  const char* message = strerror_r(code, tampon, sizeof tampon);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace plateforme::inline systeme
