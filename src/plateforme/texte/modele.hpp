// Remplissage de textes modèles : « {} » pris dans l'ordre (messages
// d'erreur des commandes), ou un motif nommé remplacé partout (adresses de
// mise à jour).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace plateforme::inline texte {

// Chaque « {} » reçoit la valeur suivante ; les « {} » en trop restent, les
// valeurs en trop sont ignorées. Une valeur n'est jamais relue comme modèle.
std::string remplir(std::string modele, std::initializer_list<std::string_view> valeurs);

// Toutes les occurrences de motif, de gauche à droite, sans relire ce qui a
// été mis à leur place.
void remplacer_tout(std::string& texte, std::string_view motif, std::string_view valeur);

}  // namespace plateforme::inline texte
