// Vérification des mises à jour, règles pures : réglages, adresse des points,
// clés de plateforme, ordre des versions, lecture du manifeste.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/noyau/description.hpp"
#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour {

// Borne du corps d'un manifeste : au-delà, la réponse est une erreur.
inline constexpr std::size_t TAILLE_MAX_MANIFESTE = std::size_t{1024} * 1024;
// Borne d'un paquet, quelle que soit la forme de sa signature : le
// téléchargement s'arrête là et le fichier commencé est effacé.
inline constexpr std::size_t TAILLE_MAX_PAQUET = std::size_t{256} * 1024 * 1024;
// Une signature héritée porte sur le paquet entier, gardé en mémoire pour la
// vérifier : borne plus basse. La signature pré-hachée se vérifie au fil de
// la lecture.
inline constexpr std::size_t TAILLE_MAX_PAQUET_HERITE = std::size_t{64} * 1024 * 1024;
// Débit plancher de toute requête du service, en moyenne sur chaque fenêtre
// de FENETRE_DEBIT_MINIMAL : un serveur muet, ou qui goutte, ne tient pas
// une tâche indéfiniment.
inline constexpr long DEBIT_MINIMAL = 1024;
inline constexpr std::chrono::seconds FENETRE_DEBIT_MINIMAL{60};
// Délais totaux, redirections comprises : un manifeste tient en quelques
// Kio ; une heure laisse passer le plus gros paquet à 75 Kio/s.
inline constexpr std::chrono::seconds DELAI_TOTAL_MANIFESTE{120};
inline constexpr std::chrono::seconds DELAI_TOTAL_PAQUET{3600};

// Bornes des requêtes du service. Le programme prend toujours les
// constantes ci-dessus ; seuls les outils de test en posent d'autres, par
// le code, pour ne pas attendre une minute.
struct BornesService {
  std::size_t taille_manifeste = TAILLE_MAX_MANIFESTE;
  std::size_t taille_paquet = TAILLE_MAX_PAQUET;
  std::size_t taille_paquet_herite = TAILLE_MAX_PAQUET_HERITE;
  long debit_minimal = DEBIT_MINIMAL;
  std::chrono::seconds fenetre_debit = FENETRE_DEBIT_MINIMAL;
  std::chrono::seconds delai_manifeste = DELAI_TOTAL_MANIFESTE;
  std::chrono::seconds delai_paquet = DELAI_TOTAL_PAQUET;
};

// Réglages, pris de la description de l'application.
struct Reglages {
  std::vector<std::string> points;  // adresses des manifestes
  std::string cle_publique;         // Base64 d'un fichier .pub minisign
  Version version_courante;
  std::string nom_application;        // "ORNIQ"
  std::string marqueur_installateur;  // "deb", "nsis"… ; vide : inconnu
  std::string mot_systeme;            // "linux" ici, "windows" sous Windows
  std::string mot_processeur;         // "x86_64"
  BornesService bornes;
};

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
bool date_rfc3339(std::string_view s);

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
