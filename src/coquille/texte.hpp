// Petits outils de texte UTF-8 partagés par les modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orniq {

// Les n premiers caractères (valeurs scalaires Unicode), sans couper un
// caractère.
std::string_view premiers_caracteres(std::string_view texte, std::size_t n);

// Égalité en ne repliant que les lettres ASCII A-Z.
bool egal_sans_casse_ascii(std::string_view a, std::string_view b);

}  // namespace orniq
