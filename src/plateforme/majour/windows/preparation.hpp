// Préparation d'un installateur Windows téléchargé et vérifié.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plateforme/majour/majour.hpp"
#include "plateforme/majour/paquet.hpp"
#include "plateforme/majour/windows/installateurs.hpp"
#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Installateur Windows prêt à lancer : le paquet (vérifié) est écrit, ou
// l'archive extraite, dans un dossier neuf du dossier temporaire, et la ligne
// de commande construite (mode passif, relance). Le lancement lui-même
// (ShellExecuteW) revient au moteur Windows.
struct InstallateurPret {
  std::string dossier;
  GenrePaquet genre = GenrePaquet::Nsis;
  LigneCommande commande;
};
Resultat<InstallateurPret> preparer_installateur_windows(std::span<const std::uint8_t> octets, GenrePaquet genre,
                                                         const MiseAJour& mise_a_jour,
                                                         const std::vector<std::string>& arguments_coquille,
                                                         const std::optional<std::string>& racine_systeme);

}  // namespace plateforme::majour
