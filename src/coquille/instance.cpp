// Interrogation d'une instance : GET de "api/version" sous son adresse.
#include "coquille/instance.hpp"

#include <chrono>
#include <mutex>
#include <string>

#include "plateforme/web/http.hpp"

namespace orniq::instance {

namespace {
std::mutex MUTEX_REMPLACANTE;
Interrogation REMPLACANTE;
}  // namespace

void remplacer_interrogation(Interrogation f) {
  std::lock_guard<std::mutex> garde(MUTEX_REMPLACANTE);
  REMPLACANTE = std::move(f);
}

std::expected<Identite, ErreurInstance> interroger_instance(const plateforme::Url& adresse) {
  namespace http = plateforme::http;
  Interrogation remplacante;
  {
    std::lock_guard<std::mutex> garde(MUTEX_REMPLACANTE);
    remplacante = REMPLACANTE;
  }
  if (remplacante) return remplacante(adresse);
  auto cible = adresse.joindre("api/version");
  if (!cible) return std::unexpected(ErreurInstance::PasUneInstance);

  // Un client neuf à chaque fois : ni connexion ni état gardés d'une
  // interrogation à l'autre. Aucun en-tête à nous ; libcurl n'envoie que
  // Accept: */*, sans User-Agent ni Accept-Encoding.
  http::Requete requete;
  requete.url = cible->texte();
  requete.delai_total = std::chrono::seconds(DELAI_REPONSE_INSTANCE);
  requete.user_agent = std::nullopt;
  requete.corps_des_succes_seuls = true;  // un 404 lent reste un 404
  requete.taille_max = TAILLE_MAX_VERSION;

  auto reponse = http::get(requete);
  if (!reponse) {
    // Le texte du système est jeté : la page ne voit que celui du genre.
    switch (reponse.error().genre) {
      case http::GenreErreur::DelaiDepasse:
        return std::unexpected(ErreurInstance::DelaiDepasse);
      case http::GenreErreur::Connexion:
        return std::unexpected(ErreurInstance::Introuvable);
      case http::GenreErreur::Autre:
        return std::unexpected(ErreurInstance::Injoignable);
      // Une réponse de version tient en quelques octets : plus grande, ce
      // n'est pas celle d'une instance.
      case http::GenreErreur::CorpsTropGrand:
        return std::unexpected(ErreurInstance::PasUneInstance);
      // Manque de descripteurs, de mémoire ou de fils ici : l'instance n'y
      // est pour rien, ce n'est jamais « adresse inexistante ».
      case http::GenreErreur::Ressource:
        return std::unexpected(ErreurInstance::Injoignable);
    }
    return std::unexpected(ErreurInstance::Injoignable);
  }
  if (reponse->statut < 200 || reponse->statut > 299) return std::unexpected(ErreurInstance::PasUneInstance);
  return lire_identite(http::decoder_corps(reponse->corps, reponse->type_contenu));
}

}  // namespace orniq::instance
