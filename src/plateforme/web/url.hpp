// Adresses selon le standard URL du WHATWG (analyseur écrit ici : aucun
// paquet n'en fournit un conforme).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/hote.hpp"

namespace plateforme::inline web {

class Url {
 public:
  // Analyse une adresse absolue, ou relative à base quand elle est donnée.
  // L'erreur est un texte court (jamais montré tel quel à l'utilisateur).
  static Resultat<Url> analyser(std::string_view entree, const Url* base = nullptr);

  // Jointure d'une référence relative sur cette adresse.
  Resultat<Url> joindre(std::string_view relatif) const;

  // Forme texte (href) sérialisée.
  const std::string& texte() const { return href_; }

  // Schéma sans le « : », en minuscules.
  std::string schema() const;
  // Hôte sérialisé ; absent pour un hôte nul (mailto:, about:blank…), vide
  // pour un hôte vide (file:///).
  std::optional<std::string> hote() const;
  // Port explicite ; absent quand il n'y en a pas ou qu'il vaut celui par
  // défaut du schéma.
  std::optional<std::uint16_t> port() const;

  // Composants au sens de l'API URL des navigateurs (pour les tests de
  // conformité et ceux qui en ont besoin).
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hôte[:port]
  std::string hostname() const;
  std::string port_texte() const;
  std::string pathname() const;
  std::string search() const;  // "" ou "?…"
  std::string hash() const;    // "" ou "#…"
  std::string origin() const;  // "null" pour une origine opaque

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // Représentation interne libre à l'implémentation ; href_ est la forme
  // sérialisée, les autres champs des positions ou des copies.
  std::string href_;
  std::string schema_;
  std::string utilisateur_;
  std::string mot_de_passe_;
  std::optional<std::string> hote_;
  std::optional<std::uint16_t> port_;
  std::string chemin_;  // sérialisé
  bool chemin_opaque_ = false;
  std::optional<std::string> requete_;
  std::optional<std::string> fragment_;

  friend class AnalyseurUrl;
  void serialiser();
};

}  // namespace plateforme::inline web
