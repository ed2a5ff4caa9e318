// Petits outils de texte UTF-8 partagés par les modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plateforme/texte/ascii.hpp"

namespace orniq {

// Les n premiers caractères (valeurs scalaires Unicode), sans couper un
// caractère.
std::string_view premiers_caracteres(std::string_view texte, std::size_t n);

// Égalité en ne repliant que les lettres ASCII A-Z.
using plateforme::egal_sans_casse_ascii;

}  // namespace orniq
