// Client HTTP (libcurl) et décodage des corps selon le standard Encoding.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline web::http {

enum class GenreErreur {
  DelaiDepasse,  // le délai total est écoulé, ou le débit est resté sous le plancher
  // Échec pendant l'établissement de la connexion, au serveur ou au
  // mandataire : résolution du nom, connexion TCP, tunnel CONNECT refusé,
  // poignée de main TLS (certificat non reconnu, nom qui ne correspond pas).
  Connexion,
  // Tout ce qui suit une session TLS ouverte : fermeture sans réponse,
  // erreur de protocole, trop de redirections, transfert interrompu…
  Autre,
  // Le corps dépasse la borne de la requête : la lecture s'arrête là.
  CorpsTropGrand,
  // Manque local (descripteurs, mémoire, fils, poignée libcurl) : rien n'a
  // été demandé au serveur, ou sa réponse n'y est pour rien.
  Ressource,
};

struct ErreurHttp {
  GenreErreur genre;
  std::string texte;
};

// Abandon d'un transfert trop lent : moins de octets_par_seconde × duree
// octets reçus dans une fenêtre de duree, fenêtres mises bout à bout depuis
// le début du saut (connexion et attente des en-têtes comprises). C'est une
// moyenne sur la fenêtre : un serveur qui envoie par à-coups ne la trompe
// pas, un goutte-à-goutte non plus.
struct DebitMinimal {
  long octets_par_seconde = 1;
  std::chrono::seconds duree{60};
};

// Reçoit le corps morceau par morceau ; faux arrête le transfert (erreur
// « Autre »). Le corps n'est alors pas gardé dans la réponse.
using Recepteur = std::function<bool(std::span<const char> morceau)>;

struct Requete {
  std::string url;
  // En-têtes envoyés tels quels, dans l'ordre.
  std::vector<std::pair<std::string, std::string>> entetes;
  // Délai total, de la connexion au dernier octet du corps, redirections
  // comprises ; absent : aucun.
  std::optional<std::chrono::milliseconds> delai_total;
  // nullopt : aucun User-Agent n'est envoyé.
  std::optional<std::string> user_agent;
  // Vrai : une réponse finale hors de 200-299 est rendue dès ses en-têtes,
  // corps non lu (la réponse rendue a son statut et un corps vide).
  bool corps_des_succes_seuls = false;
  std::optional<DebitMinimal> debit_minimal;
  // Borne du corps gardé ou reçu ; au-delà : CorpsTropGrand.
  std::optional<std::size_t> taille_max;
  Recepteur recepteur;
};

struct Reponse {
  long statut = 0;
  std::string corps;         // octets bruts (vide avec un récepteur)
  std::string type_contenu;  // valeur de Content-Type, vide si absente
  std::optional<std::string> entete(std::string_view nom) const;
  std::vector<std::pair<std::string, std::string>> entetes;
};

// Redirections suivies tant qu'elles restent en https : une redirection vers
// un autre schéma n'est pas suivie et rendue comme réponse finale.
inline constexpr int REDIRECTIONS_MAX = 10;

// GET avec redirections suivies (REDIRECTIONS_MAX au plus, https seulement),
// certificats et noms vérifiés, mandataire de chaque adresse demandé au
// résolveur du système. Un magasin de certificats et un cache de sessions TLS
// servent à toutes les requêtes du processus ; aucune connexion n'est
// réutilisée d'une requête à l'autre. Bloquant : à appeler depuis une tâche,
// jamais depuis le fil de l'interface. Sûr entre fils.
std::expected<Reponse, ErreurHttp> get(const Requete& requete);

// Résolveur de mandataires du système : pour une adresse, la liste de ses
// réponses dans l'ordre de préférence ("direct://", "http://hôte:port",
// "socks5://…"). Le moteur installe le sien au démarrage ; sans résolveur,
// libcurl lit lui-même les variables d'environnement usuelles.
using ResolveurMandataires = std::function<std::vector<std::string>(const std::string& url)>;
void definir_resolveur_mandataires(ResolveurMandataires resolveur);

// Mandataire à donner à libcurl d'après les réponses du résolveur : la
// première qu'il sait employer ; "" pour une connexion directe.
std::string mandataire_pour_curl(const std::vector<std::string>& reponses);

// Une redirection n'est suivie que vers une adresse https.
bool redirection_suivie(std::string_view cible);

// Décode un corps en texte UTF-8 selon le standard Encoding du WHATWG :
// étiquette du paramètre charset de Content-Type, BOM prioritaire, UTF-8 par
// défaut, octets invalides remplacés par U+FFFD.
std::string decoder_corps(std::string_view octets, std::string_view type_contenu);

}  // namespace plateforme::inline web::http
