// Service de mise à jour de la plateforme : vérification du manifeste,
// téléchargement, vérification minisign, installation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/description.hpp"
#include "plateforme/noyau/resultat.hpp"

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

// Le même, sans poignée d'application : arguments de la coquille sans le
// chemin du programme (outil de banc, tests).
ResultatVide telecharger_et_installer(const MiseAJour& mise_a_jour,
                                      const std::vector<std::string>& arguments_coquille);

// ------------------------------------------------------- règles pures

// Jeton User-Agent du service de mise à jour.
std::string agent_utilisateur(const Reglages& reglages);

// Mot d'installateur : le marqueur s'il est connu, sinon "unknown".
std::string mot_installateur(const Reglages& reglages);
// Clés de plateforme cherchées dans "platforms", dans l'ordre.
std::vector<std::string> cles_plateforme(const Reglages& reglages);
// Adresse de requête d'un point : substitution des jetons {{…}}.
Resultat<std::string> adresse_point(std::string_view point, const Reglages& reglages);

// Ordre des versions pour décider d'une mise à jour : précédence SemVer,
// puis métadonnées de construction (vides les plus petites).
int comparer_pour_mise_a_jour(const Version& a, const Version& b);

// Date-heure RFC 3339.
bool date_rfc3339(std::string_view texte);

struct Paquet {
  std::string url;
  std::string signature;
};

struct Manifeste {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<std::vector<std::pair<std::string, Paquet>>> plateformes;  // forme par plateforme
  std::optional<Paquet> paquet;                                              // forme plate
};

struct ErreurManifeste {
  bool pas_json = false;  // corps illisible comme JSON : la vérification s'arrête
  std::string texte;
};
// Lit un corps de réponse comme manifeste (JSON strict, membre répété refusé).
std::expected<Manifeste, ErreurManifeste> lire_manifeste(std::string_view corps);
// Paquet de ce programme : forme plate, ou première clé de plateforme présente.
Resultat<Paquet> choisir_paquet(const Manifeste& manifeste, const Reglages& reglages);

// ------------------------------------------------------- installation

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

// Extrait une archive ZIP dans dossier et rend le premier installateur
// (.exe ou .msi) du haut du dossier, avec son genre.
Resultat<std::pair<std::string, GenrePaquet>> extraire_zip(std::span<const std::uint8_t> octets,
                                                           const std::string& dossier);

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
