// Adresse analysée : forme sérialisée et composants au sens de l'API URL
// des navigateurs.
#include "plateforme/web/url.hpp"

#include "plateforme/web/analyseur_url.hpp"

namespace plateforme::inline web {

// --- Url -----------------------------------------------------------------

Resultat<Url> Url::analyser(std::string_view entree, const Url* base) {
  // Parsing is delegated to AnalyseurUrl, which fills the private fields as a friend.
  return AnalyseurUrl::analyser(entree, base);
}

// Resolves relatif against this address, exactly as analyser would with this as its base.
Resultat<Url> Url::joindre(std::string_view relatif) const { return AnalyseurUrl::analyser(relatif, this); }

void Url::serialiser() {
  href_ = schema_;
  href_.push_back(':');
  if (hote_) {
    href_ += "//";
    if (!utilisateur_.empty() || !mot_de_passe_.empty()) {
      href_ += utilisateur_;
      if (!mot_de_passe_.empty()) {
        href_.push_back(':');
        href_ += mot_de_passe_;
      }
      href_.push_back('@');
    }
    href_ += *hote_;
    if (port_) {
      href_.push_back(':');
      href_ += std::to_string(*port_);
    }
  } else if (!chemin_opaque_ && chemin_.size() > 1 && chemin_[0] == '/' && chemin_[1] == '/') {
    // Sans hôte, un chemin commençant par un segment vide se relirait comme
    // une autorité.
    href_ += "/.";
  }
  href_ += chemin_;
  // A present but empty query still writes "?" into href, whereas search() returns "" for it.
  if (requete_) {
    href_.push_back('?');
    href_ += *requete_;
  }
  if (fragment_) {
    href_.push_back('#');
    href_ += *fragment_;
  }
}

std::string Url::schema() const { return schema_; }
std::optional<std::string> Url::hote() const { return hote_; }
std::optional<std::uint16_t> Url::port() const { return port_; }

std::string Url::protocol() const { return schema_ + ":"; }
std::string Url::username() const { return utilisateur_; }
std::string Url::password() const { return mot_de_passe_; }
std::string Url::host() const {
  if (!hote_) return "";
  if (!port_) return *hote_;
  return *hote_ + ":" + std::to_string(*port_);
}
std::string Url::hostname() const { return hote_.value_or(""); }
std::string Url::port_texte() const { return port_ ? std::to_string(*port_) : ""; }
std::string Url::pathname() const { return chemin_; }
std::string Url::search() const { return (!requete_ || requete_->empty()) ? "" : "?" + *requete_; }
std::string Url::hash() const { return (!fragment_ || fragment_->empty()) ? "" : "#" + *fragment_; }

std::string Url::origin() const {
  if (schema_ == "blob") {
    // L'origine d'un blob est celle de l'adresse qu'il enveloppe, quand elle
    // est en http(s).
    auto interieure = Url::analyser(chemin_);
    if (interieure && (interieure->schema_ == "http" || interieure->schema_ == "https"))
      return interieure->origin();
    return "null";
  }
  if (schema_ == "ftp" || schema_ == "http" || schema_ == "https" || schema_ == "ws" || schema_ == "wss")
    return schema_ + "://" + host();
  return "null";
}

}  // namespace plateforme::inline web
