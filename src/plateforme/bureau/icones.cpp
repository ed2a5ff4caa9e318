#include "plateforme/bureau/icones.hpp"

#include <filesystem>
#include <system_error>

namespace plateforme::inline bureau {

bool icone_dans_hicolor(const std::vector<std::string>& racines, std::string_view nom) {
  namespace fs = std::filesystem;
  // Un nom qui sortirait du dossier « apps » n'est l'icône de personne.
  if (nom.empty() || nom.find('/') != std::string_view::npos || nom == "." || nom == "..") return false;
  std::error_code ec;
  for (const auto& racine : racines) {
    // Sans exception : incrément avec code d'erreur, un dossier illisible
    // est passé.
    for (fs::directory_iterator taille(fs::path(racine) / "hicolor", ec), fin; !ec && taille != fin;
         taille.increment(ec)) {
      for (const char* extension : {".png", ".svg"}) {
        std::error_code ec_fichier;
        if (fs::is_regular_file(taille->path() / "apps" / (std::string(nom) + extension), ec_fichier))
          return true;
      }
    }
  }
  return false;
}

}  // namespace plateforme::inline bureau
