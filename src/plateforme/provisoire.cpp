// PROVISOIRE — à supprimer dès que les versions (version.cpp) sont
// intégrées. Définitions faibles et minimales pour que le reste se lie et se
// teste en attendant ; les vraies définitions l'emportent.
#include <charconv>
#include <tuple>

#include "plateforme/description.hpp"

#define ORNIQ_FAIBLE __attribute__((weak))

namespace plateforme {

// ----------------------------------------------------------------- versions

ORNIQ_FAIBLE Resultat<Version> Version::analyser(std::string_view texte) {
  // Cuts at the first '+' before the '-' search, so "1.0.0+a-b" has no pre-release.
  Version v;
  auto plus = texte.find('+');
  if (plus != std::string_view::npos) {
    v.construction = std::string(texte.substr(plus + 1));
    texte = texte.substr(0, plus);
  }
  auto tiret = texte.find('-');
  if (tiret != std::string_view::npos) {
    v.pre_version = std::string(texte.substr(tiret + 1));
    texte = texte.substr(0, tiret);
  }
  // One loop fills the three fields in order.
  std::uint64_t* champs[] = {&v.majeure, &v.mineure, &v.correctif};
  for (int i = 0; i < 3; ++i) {
    auto point = texte.find('.');
    if ((i < 2) != (point != std::string_view::npos)) return echec("version invalide");
    auto morceau = texte.substr(0, point);
    // from_chars refuses signs, overflow and trailing characters but accepts leading zeros, so
    // "01.2.3" reads as 1.2.3.
    auto [p, ec] = std::from_chars(morceau.data(), morceau.data() + morceau.size(), *champs[i]);
    if (morceau.empty() || ec != std::errc{} || p != morceau.data() + morceau.size())
      return echec("version invalide");
    // Past the last number nothing remains; otherwise the dot is skipped.
    texte = point == std::string_view::npos ? std::string_view{} : texte.substr(point + 1);
  }
  return v;
}

ORNIQ_FAIBLE std::string Version::texte() const {
  std::string t = std::to_string(majeure) + "." + std::to_string(mineure) + "." + std::to_string(correctif);
  if (!pre_version.empty()) t += "-" + pre_version;
  if (!construction.empty()) t += "+" + construction;
  return t;
}

ORNIQ_FAIBLE int comparer(const Version& a, const Version& b) {
  // std::tie compares the three numbers lexicographically, major first.
  auto ta = std::tie(a.majeure, a.mineure, a.correctif);
  auto tb = std::tie(b.majeure, b.mineure, b.correctif);
  if (ta != tb) return ta < tb ? -1 : 1;
  // Equal pre-versions, both empty included, give 0; construction is ignored.
  if (a.pre_version == b.pre_version) return 0;
  if (a.pre_version.empty()) return 1;
  if (b.pre_version.empty()) return -1;
  // With both pre-versions present, the whole strings are compared byte by byte, not identifier by
  // identifier.
  return a.pre_version < b.pre_version ? -1 : 1;
}

}  // namespace plateforme
