// Installateurs, règles pures : genre du paquet, lignes de commande des
// installateurs Windows, noms des fichiers temporaires.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

enum class GenrePaquet { Zip, Nsis, Msi, Debian };
// Genre du paquet d'après ses premiers octets.
Resultat<GenrePaquet> genre_paquet(std::span<const std::uint8_t> octets);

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

// Nom du dossier temporaire (sans les six caractères aléatoires) et du
// fichier d'installateur.
std::string prefixe_dossier(std::string_view nom_application, std::string_view version);
std::string nom_installateur(std::string_view nom_application, std::string_view version,
                             std::string_view extension);

}  // namespace plateforme::majour
