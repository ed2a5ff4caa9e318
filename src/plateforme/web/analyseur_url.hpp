// Automate d'analyse des adresses : seul à voir l'intérieur d'une Url, il
// la lit (jointure sur une base) et la construit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::inline web {

class AnalyseurUrl {
 public:
  static Resultat<Url> analyser(std::string_view texte, const Url* base_url);

 private:
  struct Enregistrement {
    std::string schema;
    std::string utilisateur;
    std::string mot_de_passe;
    std::optional<std::string> hote;
    std::optional<std::uint16_t> port;
    std::vector<std::string> chemin;
    std::string chemin_opaque;
    bool opaque = false;
    std::optional<std::string> requete;
    std::optional<std::string> fragment;
  };

  static Enregistrement depuis(const Url& u);
  static Url vers_url(Enregistrement&& e);
  static void raccourcir(Enregistrement& u);
};

}  // namespace plateforme::inline web
