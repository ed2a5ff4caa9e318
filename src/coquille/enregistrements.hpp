// Enregistrements de l'instance et leurs formes JSON : lecteurs stricts et
// écrivains à l'octet près.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/url.hpp"

namespace orniq {

enum class Nature { Demonstration, Production };

struct Configuration {
  std::string url;  // forme texte de l'adresse normalisée
  std::string instance;
  Nature nature = Nature::Production;
  std::string nom;
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

struct Identite {
  std::string numero;
  std::string instance;
  Nature nature = Nature::Production;
  std::string nom;
  friend bool operator==(const Identite&, const Identite&) = default;
};

struct InstanceVerifiee {
  std::string url;
  std::string instance;
  std::string numero;
  bool demonstration = false;
};

// Refus de l'interrogation d'une instance, dans cet ordre.
enum class ErreurInstance { DelaiDepasse, Introuvable, Injoignable, PasUneInstance, SansNom };
inline constexpr int DELAI_REPONSE_INSTANCE = 5;  // secondes
std::string texte(ErreurInstance e);

// Lecture d'un texte entier (blancs, valeur, blancs, fin). L'erreur du
// lecteur ne sort jamais vers une page, un fichier ou l'utilisateur.
plateforme::Resultat<Configuration> lire_configuration(std::string_view texte);
plateforme::Resultat<Nature> lire_nature(std::string_view texte);
// Lecture stricte d'une Identite, sans les vérifications de la sonde (pour
// qui veut le message du lecteur, les tests par exemple).
plateforme::Resultat<Identite> lire_identite_stricte(std::string_view texte);
// Descriptions que les lecteurs mettent dans leurs erreurs.
std::string_view attendu_configuration();  // "struct Configuration"
std::string_view attendu_identite();       // "struct Identite"
// Réponse de "api/version" : PasUneInstance ou SansNom seulement.
std::expected<Identite, ErreurInstance> lire_identite(std::string_view texte);

// Écrivains : JSON compact (réponses aux pages) et indenté ("config.json").
std::string ecrire_configuration(const Configuration& c);
std::string ecrire_configuration_indentee(const Configuration& c);
std::string ecrire_instance_verifiee(const InstanceVerifiee& v);
// Morceaux : un texte en chaîne JSON (seuls le guillemet, la barre oblique
// inverse et les caractères sous U+0020 sont échappés), et la valeur d'une
// Nature ("demonstration" ou "production").
std::string chaine_json(std::string_view texte);
std::string ecrire_nature(Nature n);

Configuration remplacer_url(Identite identite, const plateforme::Url& adresse);

}  // namespace orniq
