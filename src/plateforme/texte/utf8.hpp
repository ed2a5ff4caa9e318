// Un seul lecteur UTF-8 pour tout le programme, au sens du standard
// Encoding : ni forme trop longue, ni substitut, ni au-delà de U+10FFFF.
// Les appelants choisissent quoi faire d'une séquence fautive (refuser le
// texte, la remplacer par U+FFFD, s'arrêter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plateforme::inline texte {

inline constexpr char32_t REMPLACEMENT = 0xFFFD;

struct PointDeCode {
  char32_t valeur;       // REMPLACEMENT quand la séquence est fautive
  std::size_t longueur;  // octets lus : au moins 1 si le texte n'est pas vide
  bool valide;
};

// Premier point de code du texte (non vide). Une séquence fautive couvre sa
// sous-partie maximale : l'octet qui l'interrompt n'en fait pas partie et
// commence le point de code suivant.
PointDeCode lire_point_de_code(std::string_view texte);

bool utf8_valide(std::string_view texte);

// Décodage qui ne refuse rien : chaque sous-partie maximale fautive devient
// un U+FFFD.
std::u32string decoder_utf8(std::string_view octets);
// Le même, rendu en UTF-8 bien formé.
std::string utf8_rendu_valide(std::string_view octets);

void ajouter_utf8(std::string& sortie, char32_t c);
std::string vers_utf8(std::u32string_view texte);

// Les n premiers caractères (valeurs scalaires Unicode), sans couper un
// caractère.
std::string_view premiers_caracteres(std::string_view texte, std::size_t n);

// Longueur annoncée par un octet de tête (1 pour un octet qui n'en est pas
// un), sans rien vérifier de la suite : pour couper sans jamais rester sur
// place, même dans un texte mal formé.
constexpr std::size_t longueur_annoncee(unsigned char o) {
  if (o < 0x80) return 1;
  if ((o & 0xE0) == 0xC0) return 2;
  if ((o & 0xF0) == 0xE0) return 3;
  if ((o & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace plateforme::inline texte
