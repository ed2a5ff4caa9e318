// Passe un fichier de données de test d'adresses au format WPT sur
// l'analyseur : urltestdata.json (entrée, base, composants attendus ou
// échec) ou toascii.json (hôte, forme ASCII attendue ou échec). Le format est
// reconnu entrée par entrée. Dernière ligne : « N passed, N failed » (suivi
// de « , N skipped » quand des cas connus sont écartés).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plateforme/web/url.hpp"

namespace {

using nlohmann::json;
using plateforme::Url;

// Cas écartés en connaissance de cause : entrée exacte, base (vide pour
// aucune) et raison.
struct CasEcarte {
  std::string entree;
  std::string base;
  std::string raison;
};
//
// Les tables de correspondance IDNA changées par UTS #46 15.1 et 16.0 : l'ICU
// de Debian 12 (72, Unicode 15.0) suit encore les précédentes. Ces cas
// passeront sans changement de code avec une ICU plus récente.
const std::string ICU_ANCIENNE = "table UTS #46 d'Unicode 15.0 dans ICU 72 : ";
const std::vector<CasEcarte> CAS_ECARTES = {
    {"look\u180Eout.net", "", ICU_ANCIENNE + "U+180E refusé au lieu d'être ignoré (15.1)"},
    {"look\u206Bout.net", "", ICU_ANCIENNE + "U+206B refusé au lieu d'être ignoré (15.1)"},
    {"\u04C0.com", "", ICU_ANCIENNE + "U+04C0 refusé au lieu de devenir U+04CF (16.0)"},
    {"\U0002F868.com", "", ICU_ANCIENNE + "U+2F868 refusé au lieu de devenir U+36FC (16.0)"},
    {"\u2183.com", "", ICU_ANCIENNE + "U+2183 refusé au lieu de devenir U+2184 (16.0)"},
    {"\u1E9E.com", "", ICU_ANCIENNE + "U+1E9E donne « ss » au lieu de « ß » (15.1)"},
    {"\u1E9E.foo.com", "", ICU_ANCIENNE + "U+1E9E donne « ss » au lieu de « ß » (15.1)"},
};

const CasEcarte* ecarte(const std::string& entree, const std::string& base) {
  for (const auto& c : CAS_ECARTES)
    if (c.entree == entree && c.base == base) return &c;
  return nullptr;
}

// Forme lisible d'un texte de test : les caractères de contrôle deviennent
// des échappements pour que la sortie reste sur une ligne.
std::string lisible(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char tampon[8];
      std::snprintf(tampon, sizeof tampon, "\\x%02X", c);
      r += tampon;
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r;
}

// Compare un composant ; accumule le détail de l'écart.
void comparer(const char* nom, const std::string& obtenu, const json& cas, std::string& ecarts) {
  if (!cas.contains(nom)) return;
  const std::string attendu = cas[nom].get<std::string>();
  if (obtenu != attendu)
    ecarts += std::string("  ") + nom + " : obtenu « " + lisible(obtenu) + " », attendu « " +
              lisible(attendu) + " »\n";
}

// Un cas de urltestdata.json ; renvoie le détail de l'échec ou "".
std::string cas_adresse(const json& cas) {
  const std::string entree = cas["input"].get<std::string>();
  const bool echec_attendu = cas.value("failure", false);
  std::optional<Url> base;
  if (cas.contains("base") && !cas["base"].is_null()) {
    auto b = Url::analyser(cas["base"].get<std::string>());
    if (!b) return echec_attendu ? "" : "  base illisible : " + b.error() + "\n";
    base = std::move(*b);
  }
  auto u = Url::analyser(entree, base ? &*base : nullptr);
  if (echec_attendu) return u ? "  analysée alors qu'un échec est attendu : « " + lisible(u->texte()) + " »\n" : "";
  if (!u) return "  échec inattendu : " + u.error() + "\n";
  std::string ecarts;
  comparer("href", u->texte(), cas, ecarts);
  comparer("protocol", u->protocol(), cas, ecarts);
  comparer("username", u->username(), cas, ecarts);
  comparer("password", u->password(), cas, ecarts);
  comparer("host", u->host(), cas, ecarts);
  comparer("hostname", u->hostname(), cas, ecarts);
  comparer("port", u->port_texte(), cas, ecarts);
  comparer("pathname", u->pathname(), cas, ecarts);
  comparer("search", u->search(), cas, ecarts);
  comparer("hash", u->hash(), cas, ecarts);
  comparer("origin", u->origin(), cas, ecarts);
  return ecarts;
}

// Un cas de toascii.json, passé comme le fait le navigateur : dans une
// adresse https complète.
std::string cas_domaine(const json& cas) {
  const std::string entree = cas["input"].get<std::string>();
  auto u = Url::analyser("https://" + entree + "/x");
  if (cas["output"].is_null())
    return u ? "  analysée alors qu'un échec est attendu : « " + lisible(u->texte()) + " »\n" : "";
  if (!u) return "  échec inattendu : " + u.error() + "\n";
  const std::string attendu = cas["output"].get<std::string>();
  json attendus = {{"href", "https://" + attendu + "/x"}, {"host", attendu}, {"hostname", attendu}, {"pathname", "/x"}};
  std::string ecarts;
  comparer("href", u->texte(), attendus, ecarts);
  comparer("host", u->host(), attendus, ecarts);
  comparer("hostname", u->hostname(), attendus, ecarts);
  comparer("pathname", u->pathname(), attendus, ecarts);
  return ecarts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage : conformite_url <fichier WPT .json>\n";
    return 2;
  }
  std::ifstream flux(argv[1], std::ios::binary);
  if (!flux) {
    std::cerr << "impossible de lire " << argv[1] << "\n";
    return 2;
  }
  json donnees = json::parse(flux, nullptr, false);
  if (donnees.is_discarded() || !donnees.is_array()) {
    std::cerr << argv[1] << " n'est pas un tableau JSON\n";
    return 2;
  }
  long reussis = 0, rates = 0, ecartes = 0;
  for (const auto& cas : donnees) {
    if (!cas.is_object()) continue;  // commentaires
    const std::string entree = cas["input"].get<std::string>();
    const std::string base = (cas.contains("base") && cas["base"].is_string()) ? cas["base"].get<std::string>() : "";
    if (const CasEcarte* e = ecarte(entree, base)) {
      std::cout << "ÉCARTÉ « " << lisible(entree) << " » : " << e->raison << "\n";
      ++ecartes;
      continue;
    }
    const std::string ecarts = cas.contains("output") ? cas_domaine(cas) : cas_adresse(cas);
    if (ecarts.empty()) {
      ++reussis;
    } else {
      ++rates;
      std::cout << "ÉCHEC « " << lisible(entree) << " »";
      if (!base.empty()) std::cout << " sur « " << lisible(base) << " »";
      std::cout << "\n" << ecarts;
    }
  }
  std::cout << reussis << " passed, " << rates << " failed";
  if (ecartes > 0) std::cout << ", " << ecartes << " skipped";
  std::cout << "\n";
  return rates == 0 ? 0 : 1;
}
