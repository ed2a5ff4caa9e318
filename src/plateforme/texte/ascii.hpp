// Repli de casse ASCII seul : les noms de protocole (schémas, étiquettes
// d'encodage, en-têtes, noms d'hôte déjà en ASCII) ne se comparent jamais
// selon la langue de l'utilisateur, contrairement à std::tolower.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plateforme::inline texte {

constexpr bool est_alpha_ascii(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool est_chiffre_ascii(int c) { return c >= '0' && c <= '9'; }
constexpr bool est_hexa_ascii(int c) {
  return est_chiffre_ascii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valeur d'un chiffre hexadécimal ; -1 pour tout autre caractère.
constexpr int valeur_hexa(int c) {
  if (est_chiffre_ascii(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char minuscule_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string en_minuscules_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minuscule_ascii(c);
  return r;
}

// Égalité en ne repliant que les lettres A-Z.
constexpr bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscule_ascii(a[i]) != minuscule_ascii(b[i])) return false;
  return true;
}

}  // namespace plateforme::inline texte
