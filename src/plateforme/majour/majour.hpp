// Service de mise à jour de la plateforme : vérification du manifeste,
// téléchargement, vérification minisign, installation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plateforme/majour/manifeste.hpp"
#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/description.hpp"
#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

Resultat<Reglages> reglages(const Description& description);

// Mise à jour trouvée par une vérification.
struct MiseAJour {
  std::string version;  // forme canonique, sans « v » de tête
  std::string version_courante;
  std::string url;        // adresse du paquet
  std::string signature;  // Base64 d'un fichier .minisig
  std::optional<std::string> notes;
  std::optional<std::string> date;
  Reglages reglages;
};

// Vérification : une mise à jour, aucune, ou une erreur (jamais montrée).
// Bloquant : dans une tâche.
Resultat<std::optional<MiseAJour>> verifier(const Reglages& reglages);

// Télécharge le paquet dans un fichier privé, vérifie sa signature (et,
// pour un paquet Debian, que sa propre version est celle du manifeste) avant
// de le donner à l'installateur, puis termine le processus (code 0). Ne
// revient qu'en cas d'erreur, ou quand l'étape d'installation rend la main
// (la coquille se redémarre alors).
ResultatVide telecharger_et_installer(const Application& app, const MiseAJour& mise_a_jour);

// Le même, sans poignée d'application : arguments de la coquille sans le
// chemin du programme (outil de banc, tests).
ResultatVide telecharger_et_installer(const MiseAJour& mise_a_jour,
                                      const std::vector<std::string>& arguments_coquille);

}  // namespace plateforme::majour
