// Interrogation d'une instance : GET de "api/version" sous son adresse.
#include "coquille/instance.hpp"

#include <chrono>
#include <mutex>
#include <string>

#include "plateforme/web/http.hpp"

namespace orniq {

// Textes montrés tels quels par les pages : sans adresse ni message du système.
std::string texte(ErreurInstance e) {
  switch (e) {
    case ErreurInstance::DelaiDepasse:
      return "L'instance n'a pas répondu en " + std::to_string(DELAI_REPONSE_INSTANCE) + " secondes.";
    case ErreurInstance::Introuvable:
      return "Cette adresse n'existe pas ou l'instance est arrêtée. Vérifiez l'orthographe.";
    case ErreurInstance::Injoignable:
      return "Impossible de joindre l'instance. Vérifiez votre connexion réseau.";
    case ErreurInstance::PasUneInstance:
      return "Cette adresse ne répond pas comme une instance.";
    case ErreurInstance::SansNom:
      return "Cette instance n'a pas de nom : elle est mal installée.";
  }
  plateforme::fatal("genre d'ErreurInstance connu");
}

}  // namespace orniq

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
    }
    return std::unexpected(ErreurInstance::Injoignable);
  }
  if (reponse->statut < 200 || reponse->statut > 299) return std::unexpected(ErreurInstance::PasUneInstance);
  return lire_identite(http::decoder_corps(reponse->corps, reponse->type_contenu));
}

}  // namespace orniq::instance
