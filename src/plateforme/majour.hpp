// Service de mise à jour de la plateforme : vérification du manifeste,
// téléchargement, vérification minisign, installation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plateforme/application.hpp"
#include "plateforme/description.hpp"
#include "plateforme/resultat.hpp"

namespace plateforme::majour {

// Réglages, pris de la description de l'application.
struct Reglages {
  std::vector<std::string> points;   // adresses des manifestes
  std::string cle_publique;          // Base64 d'un fichier .pub minisign
  Version version_courante;
  std::string nom_application;       // "ORNIQ"
  std::string marqueur_installateur; // "deb", "nsis"… ; vide : inconnu
  std::string mot_systeme;           // "linux" ici, "windows" sous Windows
  std::string mot_processeur;        // "x86_64"
};
Resultat<Reglages> reglages(const Description& description);

// Mise à jour trouvée par une vérification.
struct MiseAJour {
  std::string version;          // forme canonique, sans « v » de tête
  std::string version_courante;
  std::string url;              // adresse du paquet
  std::string signature;        // Base64 d'un fichier .minisig
  std::optional<std::string> notes;
  std::optional<std::string> date;
  Reglages reglages;
};

// Vérification : une mise à jour, aucune, ou une erreur (jamais montrée).
// Bloquant : dans une tâche.
Resultat<std::optional<MiseAJour>> verifier(const Reglages& reglages);

// Télécharge, vérifie la signature avant toute écriture, écrit et démarre
// l'installateur puis termine le processus (code 0). Ne revient qu'en cas
// d'erreur, ou quand l'étape d'installation rend la main (la coquille se
// redémarre alors).
ResultatVide telecharger_et_installer(const Application& app, const MiseAJour& mise_a_jour);

}  // namespace plateforme::majour
