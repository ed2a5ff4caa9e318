// Standard Encoding du WHATWG : étiquettes, BOM, décodage vers UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plateforme::inline web::encodage {

// Nom de l'encodage désigné par une étiquette (blancs ASCII autour ignorés,
// casse ASCII ignorée), ou nullopt pour une étiquette inconnue.
std::optional<std::string_view> encodage_pour_etiquette(std::string_view etiquette);

// Paramètre charset d'une valeur Content-Type analysée comme un type MIME ;
// nullopt si absent, si la valeur n'est pas en ASCII visible ou ne s'analyse pas.
std::optional<std::string> charset_de_type(std::string_view type_contenu);

// Décodage d'un flux entier : un BOM (UTF-8, UTF-16LE, UTF-16BE) l'emporte sur
// `encodage` et n'est pas gardé ; les séquences invalides deviennent U+FFFD.
// `encodage` est un nom rendu par encodage_pour_etiquette ; un nom inconnu vaut UTF-8.
std::string decoder(std::string_view octets, std::string_view encodage);

}  // namespace plateforme::inline web::encodage
