// Client HTTP (libcurl) et décodage des corps selon le standard Encoding.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/noyau/resultat.hpp"

namespace plateforme::http {

enum class GenreErreur {
  DelaiDepasse,  // le délai total est écoulé
  // Échec pendant l'établissement de la connexion, au serveur ou au
  // mandataire : résolution du nom, connexion TCP, tunnel CONNECT refusé,
  // poignée de main TLS (certificat non reconnu, nom qui ne correspond pas).
  Connexion,
  // Tout ce qui suit une session TLS ouverte : fermeture sans réponse,
  // erreur de protocole, trop de redirections, transfert interrompu…
  Autre,
};

struct ErreurHttp {
  GenreErreur genre;
  std::string texte;
};

struct Requete {
  std::string url;
  // En-têtes envoyés tels quels, dans l'ordre.
  std::vector<std::pair<std::string, std::string>> entetes;
  // Délai total, de la connexion au dernier octet du corps ; absent : aucun.
  std::optional<std::chrono::milliseconds> delai_total;
  // nullopt : aucun User-Agent n'est envoyé.
  std::optional<std::string> user_agent;
  // Vrai : le corps d'une réponse finale hors de 200-299 n'est pas lu (la
  // réponse rendue a son statut et un corps vide).
  bool corps_des_succes_seuls = false;
};

struct Reponse {
  long statut = 0;
  std::string corps;          // octets bruts
  std::string type_contenu;   // valeur de Content-Type, vide si absente
  std::optional<std::string> entete(std::string_view nom) const;
  std::vector<std::pair<std::string, std::string>> entetes;
};

// GET avec redirections suivies (10 au plus), certificats et noms vérifiés,
// mandataires des variables d'environnement. Bloquant : à appeler depuis une
// tâche, jamais depuis le fil de l'interface. Sûr entre fils.
std::expected<Reponse, ErreurHttp> get(const Requete& requete);

// Décode un corps en texte UTF-8 selon le standard Encoding du WHATWG :
// étiquette du paramètre charset de Content-Type, BOM prioritaire, UTF-8 par
// défaut, octets invalides remplacés par U+FFFD.
std::string decoder_corps(std::string_view octets, std::string_view type_contenu);

}  // namespace plateforme::http
