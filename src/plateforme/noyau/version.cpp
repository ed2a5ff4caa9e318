// Versions sémantiques (SemVer 2.0.0) : syntaxe stricte et précédence.
#include "plateforme/noyau/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/decoupage.hpp"

namespace plateforme::inline noyau {

namespace {

bool est_chiffre(char c) { return est_chiffre_ascii(c); }
bool est_alnum_tiret(char c) { return est_chiffre(c) || est_alpha_ascii(c) || c == '-'; }
// The empty string counts as not numeric, so it is refused wherever a number is required.
bool que_des_chiffres(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), est_chiffre); }

// Nombre de la partie principale : chiffres, sans zéro de tête, sans dépassement.
Resultat<std::uint64_t> lire_nombre(std::string_view s) {
  // Refuses empty text, signs and spaces before any conversion, e.g. "+1" or " 2".
  if (!que_des_chiffres(s)) return echec("nombre attendu : « " + std::string(s) + " »");
  // A lone "0" is kept; "01" is refused.
  if (s.size() > 1 && s[0] == '0') return echec("zéro de tête : « " + std::string(s) + " »");
  std::uint64_t n = 0;
  // Only digits reach this point, so conversion fails only on overflow: 18446744073709551615 fits
  // in 64 bits, 18446744073709551616 does not.
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || fin != s.data() + s.size())
    return echec("nombre trop grand : « " + std::string(s) + " »");
  return n;
}

// Identifiants séparés par « . », non vides, [0-9A-Za-z-] ; en pré-version
// les identifiants numériques n'ont pas de zéro de tête.
ResultatVide verifier_identifiants(std::string_view s, bool pre_version) {
  // Each dot-separated piece is checked on its own; an empty piece is refused.
  for (auto id : decouper(s, '.')) {
    if (id.empty()) return echec("identifiant vide");
    // Only ASCII letters, digits and hyphen pass, so "_" or any non-ASCII byte fails.
    if (!std::all_of(id.begin(), id.end(), est_alnum_tiret))
      return echec("caractère interdit dans « " + std::string(id) + " »");
    // Only pre-release applies the leading-zero rule: "-01" fails, "+01" passes, and "-0a" passes
    // because it is alphanumeric.
    if (pre_version && que_des_chiffres(id) && id.size() > 1 && id[0] == '0')
      return echec("zéro de tête : « " + std::string(id) + " »");
  }
  return {};
}

// Callers pass only digit strings without leading zeros, so length decides first: "10" beats "9";
// equal lengths compare digit by digit, with no 64-bit limit.
int comparer_numeriques(std::string_view a, std::string_view b) {
  // Sans zéro de tête (pré-version) : la longueur décide d'abord.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Byte order, so uppercase sorts before lowercase: "B" < "a".
int comparer_textes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Cuts at the first '+' before looking for '-', so a hyphen in build metadata is not read as a
// pre-release: "1.2.3-rc.1+b-5" gives construction "b-5", pre-release "rc.1", core "1.2.3".
Resultat<Version> Version::analyser(std::string_view texte) {
  Version v;
  std::string_view reste = texte;
  if (auto plus = reste.find('+'); plus != std::string_view::npos) {
    std::string_view construction = reste.substr(plus + 1);
    if (auto r = verifier_identifiants(construction, false); !r) return echec("métadonnées : " + r.error());
    v.construction = std::string(construction);
    reste = reste.substr(0, plus);
  }
  // First hyphen of what remains, so later hyphens stay in the pre-release: "1.0.0-x-y" gives
  // "x-y".
  if (auto tiret = reste.find('-'); tiret != std::string_view::npos) {
    std::string_view pre = reste.substr(tiret + 1);
    if (auto r = verifier_identifiants(pre, true); !r) return echec("pré-version : " + r.error());
    v.pre_version = std::string(pre);
    reste = reste.substr(0, tiret);
  }
  auto parts = decouper(reste, '.');
  if (parts.size() != 3)
    return echec("version « " + std::string(texte) + " » : majeure.mineure.correctif attendu");
  auto majeure = lire_nombre(parts[0]);
  if (!majeure) return echec(majeure.error());
  auto mineure = lire_nombre(parts[1]);
  if (!mineure) return echec(mineure.error());
  auto correctif = lire_nombre(parts[2]);
  if (!correctif) return echec(correctif.error());
  v.majeure = *majeure;
  v.mineure = *mineure;
  v.correctif = *correctif;
  return v;
}

std::string Version::texte() const {
  std::string t = std::to_string(majeure) + "." + std::to_string(mineure) + "." + std::to_string(correctif);
  if (!pre_version.empty()) t += "-" + pre_version;
  if (!construction.empty()) t += "+" + construction;
  return t;
}

// Returns -1, 0 or 1; construction is never read, so "1.0.0+a" equals "1.0.0+b".
int comparer(const Version& a, const Version& b) {
  if (a.majeure != b.majeure) return a.majeure < b.majeure ? -1 : 1;
  if (a.mineure != b.mineure) return a.mineure < b.mineure ? -1 : 1;
  if (a.correctif != b.correctif) return a.correctif < b.correctif ? -1 : 1;
  // Sans pré-version : plus grande que la même avec une.
  if (a.pre_version.empty() || b.pre_version.empty()) {
    if (a.pre_version.empty() && b.pre_version.empty()) return 0;
    return a.pre_version.empty() ? 1 : -1;
  }
  auto ia = decouper(a.pre_version, '.');
  auto ib = decouper(b.pre_version, '.');
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    // An identifier is numeric only if it is all digits: "1" is numeric, "1a" is not.
    bool na = que_des_chiffres(ia[i]), nb = que_des_chiffres(ib[i]);
    int c;
    if (na && nb)
      c = comparer_numeriques(ia[i], ib[i]);
    else if (na != nb)
      c = na ? -1 : 1;  // numérique sous tout autre identifiant
    else
      c = comparer_textes(ia[i], ib[i]);
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list is greater: "alpha" < "alpha.1".
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  return 0;
}

}  // namespace plateforme::inline noyau
