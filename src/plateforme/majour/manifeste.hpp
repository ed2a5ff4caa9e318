// Vérification des mises à jour, règles pures : réglages, adresse des points,
// clés de plateforme, ordre des versions, lecture du manifeste.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/noyau/description.hpp"
#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Réglages, pris de la description de l'application.
struct Reglages {
  std::vector<std::string> points;  // adresses des manifestes
  std::string cle_publique;         // Base64 d'un fichier .pub minisign
  Version version_courante;
  std::string nom_application;        // "ORNIQ"
  std::string marqueur_installateur;  // "deb", "nsis"… ; vide : inconnu
  std::string mot_systeme;            // "linux" ici, "windows" sous Windows
  std::string mot_processeur;         // "x86_64"
};

// Borne du corps d'un manifeste : au-delà, la réponse est une erreur.
inline constexpr std::size_t TAILLE_MAX_MANIFESTE = 1024 * 1024;
// Borne du texte de version : il finit dans le menu et une notification ;
// plus long, le manifeste est illisible.
inline constexpr std::size_t LONGUEUR_MAX_VERSION = 64;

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
  std::optional<Paquet> paquet;                                            // forme plate
};

struct ErreurManifeste {
  bool pas_json = false;  // corps illisible comme JSON : la vérification s'arrête
  std::string texte;
};
// Lit un corps de réponse comme manifeste (JSON strict, membre répété refusé).
std::expected<Manifeste, ErreurManifeste> lire_manifeste(std::string_view corps);
// Paquet de ce programme : forme plate, ou première clé de plateforme présente.
Resultat<Paquet> choisir_paquet(const Manifeste& manifeste, const Reglages& reglages);

}  // namespace plateforme::majour
