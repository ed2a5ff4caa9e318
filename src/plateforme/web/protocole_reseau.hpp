// Ce que le programme et son processus réseau (orniq-reseau) se disent sur
// leur paire de sockets. Le programme garde les règles (redirections,
// mandataire de chaque saut, délai total) ; le processus réseau fait un saut
// à la fois avec libcurl, de sorte que libcurl, OpenSSL et le magasin de
// certificats ne vivent que le temps d'une requête, hors du processus de
// l'interface.
//
// Trame : un octet de genre, la longueur de la charge (4 octets, petit-boutiste),
// la charge. Entiers sur 8 octets petit-boutistes, textes précédés de leur
// longueur sur 4 octets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/web/http.hpp"

namespace plateforme::inline web::liaison_reseau {

// Change à chaque changement du format : un programme et un processus
// réseau de deux versions (pendant une mise à jour) se reconnaissent.
inline constexpr std::uint32_t VERSION_PROTOCOLE = 1;

// Nom du programme, à côté de la coquille ou sous LIBDIR/orniq/.
inline constexpr std::string_view NOM_PROGRAMME = "orniq-reseau";

// Descripteur où le processus réseau trouve sa socket.
inline constexpr int DESCRIPTEUR = 3;

// Borne d'une trame : un morceau de corps fait au plus 16 Kio (libcurl), les
// en-têtes d'une réponse au plus 300 Kio (libcurl).
inline constexpr std::size_t TRAME_MAX = 1 << 20;

enum class GenreTrame : char {
  Saut = 'S',   // programme -> réseau : un saut à faire
  Corps = 'C',  // réseau -> programme : un morceau du corps
  Fin = 'F',    // réseau -> programme : l'issue du saut
};

struct DemandeSaut {
  std::string url;
  // Premier saut : http et https ; redirections : https seul.
  bool https_seul = false;
  // Mandataire déjà choisi pour cette adresse ("" : direct) ; absent : libcurl
  // lit lui-même l'environnement.
  std::optional<std::string> mandataire;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> user_agent;
  // Temps qui reste du délai total de la requête.
  std::optional<std::chrono::milliseconds> delai;
  std::optional<http::DebitMinimal> debit_minimal;
  std::optional<std::size_t> taille_max;
  bool corps_des_succes_seuls = false;
};

enum class Issue : std::uint8_t {
  Reponse,      // réponse finale ; corps envoyé avant, sauf corps_refuse
  Redirection,  // réponse 3xx avec Location, corps non lu : au programme de suivre
  Erreur,
};

struct FinSaut {
  Issue issue = Issue::Erreur;
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;
  bool corps_refuse = false;
  http::GenreErreur genre = http::GenreErreur::Autre;
  std::string texte;
};

std::string encoder(const DemandeSaut& d);
std::string encoder(const FinSaut& f);
// nullopt : charge tronquée, trop longue ou d'une autre version.
std::optional<DemandeSaut> decoder_demande(std::string_view charge);
std::optional<FinSaut> decoder_fin(std::string_view charge);

struct Trame {
  GenreTrame genre;
  std::string charge;
};

// Écrit une trame entière (EINTR repris, jamais SIGPIPE) ; faux si le pair
// est parti.
bool ecrire_trame(int fd, GenreTrame genre, std::string_view charge);

enum class EchecLecture { Fin, Delai, Invalide };
// Lit une trame ; sans échéance, attend autant qu'il faut.
std::expected<Trame, EchecLecture> lire_trame(
    int fd, std::optional<std::chrono::steady_clock::time_point> echeance = std::nullopt);

}  // namespace plateforme::inline web::liaison_reseau
