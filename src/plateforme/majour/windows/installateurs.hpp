// Installateurs Windows (NSIS, MSI), règles pures : échappements et lignes de
// commande.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme::majour {

enum class ModeInstallation { Passif, InterfaceBase, Silencieux };

// Échappements d'un argument de la coquille.
std::string echapper_nsis(std::string_view argument);
std::string echapper_msi(std::string_view argument);

struct LigneCommande {
  std::string programme;
  std::string parametres;  // arguments joints par des espaces
};
LigneCommande ligne_nsis(const std::string& installateur, ModeInstallation mode, bool relancer,
                         const std::vector<std::string>& arguments_coquille,
                         const std::vector<std::string>& arguments_installateur);
LigneCommande ligne_msi(const std::string& paquet, ModeInstallation mode, bool relancer,
                        const std::vector<std::string>& arguments_coquille,
                        const std::vector<std::string>& arguments_installateur,
                        const std::optional<std::string>& racine_systeme);

}  // namespace plateforme::majour
