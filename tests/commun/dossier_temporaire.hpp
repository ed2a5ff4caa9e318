// Dossier temporaire d'un test : nom unique (mkdtemp, donc sûr quand ctest
// lance plusieurs exécutables à la fois), effacé avec tout son contenu à la
// destruction, même quand le test en a retiré les droits d'écriture.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace commun {

class DossierTemporaire {
 public:
  explicit DossierTemporaire(const std::string& prefixe = "orniq",
                             const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string modele = (base / (prefixe + "-XXXXXX")).string();
    if (!::mkdtemp(modele.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + modele);
    chemin_ = modele;
  }
  ~DossierTemporaire() {
    std::error_code ec;
    std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(chemin_, ec);
  }
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;

  const std::filesystem::path& chemin() const { return chemin_; }
  std::string operator/(const std::string& nom) const { return (chemin_ / nom).string(); }

 private:
  std::filesystem::path chemin_;
};

}  // namespace commun
