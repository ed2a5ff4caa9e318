// Passe un fichier de données de test d'adresses au format WPT sur
// l'analyseur : urltestdata.json (entrée, base, composants attendus ou
// échec) ou toascii.json (hôte, forme ASCII attendue ou échec). Le format est
// reconnu entrée par entrée. Dernière ligne : « N passed, N failed » (suivi
// de « , N skipped » quand des cas connus sont écartés). Un cas mal formé
// (null ou type inattendu) compte comme un échec avec sa raison : le banc va
// toujours jusqu'au bout du fichier.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Cas que le banc ne sait pas lire (clé absente, null ou type inattendu).
struct CasIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* nom_type(const json& v) { return v.is_null() ? "null" : v.type_name(); }

// Valeur texte d'une clé obligatoire du cas.
std::string chaine(const json& cas, const char* cle) {
  if (!cas.contains(cle)) throw CasIllisible(std::string("« ") + cle + " » absent");
  const json& v = cas.at(cle);
  if (!v.is_string())
    throw CasIllisible(std::string("« ") + cle + " » : " + nom_type(v) + " au lieu d'une chaîne");
  return v.get<std::string>();
}

int chiffre_hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Les fichiers WPT (IdnaTestV2.json par exemple) contiennent des échappements
// \uD800–\uDFFF isolés, que nlohmann::json refuse. Le navigateur qui lit ces
// tests convertit la chaîne JavaScript en UTF-8 en les remplaçant par U+FFFD :
// le texte brut est réécrit ainsi avant l'analyse. Les paires restent telles
// quelles ; hors des chaînes, rien ne change.
std::string remplacer_surrogats_isoles(std::string_view brut) {
  auto unite = [&](std::size_t i) -> long {  // valeur de \uXXXX en i, ou -1
    if (i + 6 > brut.size() || brut[i] != '\\' || brut[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int h = chiffre_hexa(brut[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  std::string r;
  r.reserve(brut.size());
  bool dans_chaine = false;
  for (std::size_t i = 0; i < brut.size();) {
    const char c = brut[i];
    if (c == '"') dans_chaine = !dans_chaine;
    if (!dans_chaine || c != '\\' || i + 1 >= brut.size()) {
      r.push_back(c);
      ++i;
      continue;
    }
    const long u = unite(i);
    if (u < 0) {  // \" \\ \n… (ou \u mal formé, laissé au lecteur JSON)
      r.append(brut.substr(i, 2));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && unite(i + 6) >= 0xDC00 && unite(i + 6) <= 0xDFFF) {
      r.append(brut.substr(i, 12));
      i += 12;
    } else {
      if (u >= 0xD800 && u <= 0xDFFF)
        r += "\\uFFFD";
      else
        r.append(brut.substr(i, 6));
      i += 6;
    }
  }
  return r;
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
  const std::string attendu = chaine(cas, nom);
  if (obtenu != attendu)
    ecarts +=
        std::string("  ") + nom + " : obtenu « " + lisible(obtenu) + " », attendu « " + lisible(attendu) + " »\n";
}

// Un cas de urltestdata.json ; renvoie le détail de l'échec ou "".
std::string cas_adresse(const json& cas) {
  const std::string entree = chaine(cas, "input");
  bool echec_attendu = false;
  if (cas.contains("failure")) {
    if (!cas.at("failure").is_boolean())
      throw CasIllisible(std::string("« failure » : ") + nom_type(cas.at("failure")) + " au lieu d'un booléen");
    echec_attendu = cas.at("failure").get<bool>();
  }
  std::optional<Url> base;
  if (cas.contains("base") && !cas.at("base").is_null()) {
    auto b = Url::analyser(chaine(cas, "base"));
    if (!b) return echec_attendu ? "" : "  base illisible : " + b.error() + "\n";
    base = std::move(*b);
  }
  auto u = Url::analyser(entree, base ? &*base : nullptr);
  if (echec_attendu)
    return u ? "  analysée alors qu'un échec est attendu : « " + lisible(u->texte()) + " »\n" : "";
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
  const std::string entree = chaine(cas, "input");
  auto u = Url::analyser("https://" + entree + "/x");
  if (cas.at("output").is_null())
    return u ? "  analysée alors qu'un échec est attendu : « " + lisible(u->texte()) + " »\n" : "";
  if (!u) return "  échec inattendu : " + u.error() + "\n";
  const std::string attendu = chaine(cas, "output");
  json attendus = {
      {"href", "https://" + attendu + "/x"}, {"host", attendu}, {"hostname", attendu}, {"pathname", "/x"}};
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
  const std::string brut{std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
  json donnees = json::parse(remplacer_surrogats_isoles(brut), nullptr, false);
  if (donnees.is_discarded() || !donnees.is_array()) {
    std::cerr << argv[1] << " n'est pas un tableau JSON\n";
    return 2;
  }
  long reussis = 0, rates = 0, ecartes = 0;
  for (const auto& cas : donnees) {
    if (cas.is_string()) continue;  // commentaires
    std::string entree, base, ecarts;
    try {
      if (!cas.is_object())
        throw CasIllisible(std::string("cas de type ") + nom_type(cas) + " au lieu d'un objet");
      entree = chaine(cas, "input");
      base = cas.contains("base") && cas.at("base").is_string() ? cas.at("base").get<std::string>() : "";
      if (const CasEcarte* e = ecarte(entree, base)) {
        std::cout << "ÉCARTÉ « " << lisible(entree) << " » : " << e->raison << "\n";
        ++ecartes;
        continue;
      }
      ecarts = cas.contains("output") ? cas_domaine(cas) : cas_adresse(cas);
    } catch (const std::exception& e) {  // CasIllisible, ou json::exception imprévue
      ecarts = std::string("  cas illisible : ") + e.what() + "\n";
    }
    if (ecarts.empty()) {
      ++reussis;
    } else {
      ++rates;
      // Sans entrée lisible, le cas lui-même dit lequel a échoué.
      std::cout << "ÉCHEC « " << lisible(entree.empty() ? cas.dump() : entree) << " »";
      if (!base.empty()) std::cout << " sur « " << lisible(base) << " »";
      std::cout << "\n" << ecarts;
    }
  }
  std::cout << reussis << " passed, " << rates << " failed";
  if (ecartes > 0) std::cout << ", " << ecartes << " skipped";
  std::cout << "\n";
  return rates == 0 ? 0 : 1;
}
