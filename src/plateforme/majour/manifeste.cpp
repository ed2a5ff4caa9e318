// Règles pures de la vérification : adresse des points, clés de plateforme,
// ordre des versions, lecture du manifeste.
#include <algorithm>
#include <array>
#include <set>

#include "plateforme/majour/manifeste.hpp"
#include "plateforme/noyau/application.hpp"
#include "plateforme/texte/decoupage.hpp"
#include "plateforme/texte/modele.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::majour {

namespace {

// The only installer markers passed on; any other marker is reported as « unknown ».
constexpr std::array<std::string_view, 5> MARQUEURS_CONNUS = {"deb", "rpm", "appimage", "nsis", "msi"};

// Encodage-pourcent des caractères de contrôle, de « + » et des octets non ASCII.
std::string encoder_version(std::string_view version) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string sortie;
  for (unsigned char c : version) {
    // Control bytes, DEL, + and non-ASCII bytes become %XX; other printable ASCII, space included,
    // stays. Example: « 1.0+b.5 » becomes « 1.0%2Bb.5 ».
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      sortie += '%';
      sortie += HEX[c >> 4];
      sortie += HEX[c & 0xF];
    } else {
      sortie += static_cast<char>(c);
    }
  }
  return sortie;
}

bool est_chiffre(char c) { return c >= '0' && c <= '9'; }

int signe(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Métadonnées de construction : vides les plus petites ; identifiants
// numériques sous les autres, par valeur (zéros de tête mis à part), à
// égalité le plus long texte l'emporte ; les autres en ASCII ; un préfixe
// est plus petit.
int comparer_construction(std::string_view a, std::string_view b) {
  // An empty side is smaller: an empty text against « 1 » gives -1, and two empty texts give 0.
  if (a.empty() || b.empty()) return a.empty() && b.empty() ? 0 : (a.empty() ? -1 : 1);
  auto ia = decouper(a, '.'), ib = decouper(b, '.');
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    std::string_view x = ia[i], y = ib[i];
    bool nx = !x.empty() && std::all_of(x.begin(), x.end(), est_chiffre);
    bool ny = !y.empty() && std::all_of(y.begin(), y.end(), est_chiffre);
    int c;
    if (nx && ny) {
      // Leading zeros are dropped for the value; an all-zero identifier becomes empty, as
      // find_first_not_of gives npos and min clamps it to the size.
      auto sx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      auto sy = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      // Values compare by digit count, then by digits: « 010 » beats « 9 »; « 01 » ties « 1 » on
      // value and wins as the longer text.
      if (sx.size() != sy.size())
        c = sx.size() < sy.size() ? -1 : 1;
      else if ((c = signe(sx.compare(sy))) == 0 && x.size() != y.size())
        c = x.size() < y.size() ? -1 : 1;
    } else if (nx != ny) {
      // A numeric identifier is smaller than a non-numeric one: « 5 » against « a » gives -1.
      c = nx ? -1 : 1;
    } else {
      c = signe(x.compare(y));
    }
    if (c != 0) return c;
  }
  // When all common identifiers are equal, fewer identifiers is smaller, so « a » is below « a.b
  // ».
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------- JSON

// Construit l'arbre JSON en notant tout membre répété (que la lecture par
// défaut écraserait sans rien dire).
// NOLINTNEXTLINE(bugprone-exception-escape) : faux positif de clang-tidy 14.
class ConstructeurStrict : public nlohmann::json_sax<Json> {
 public:
  Json racine;
  // Set when a key repeats within one object; parsing goes on, and lire_manifeste refuses
  // afterwards.
  bool repete = false;

  bool null() override { return inserer(Json(nullptr)); }
  bool boolean(bool v) override { return inserer(Json(v)); }
  bool number_integer(number_integer_t v) override { return inserer(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return inserer(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return inserer(Json(v)); }
  bool string(string_t& v) override { return inserer(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  // Inserts the new object into its parent, then pushes it and a fresh key set so its members land
  // inside it.
  bool start_object(std::size_t) override {
    Json* j = inserer_conteneur(Json::object());
    pile_.push_back(j);
    cles_.emplace_back();
    return true;
  }
  bool key(string_t& cle) override {
    // Keys are tracked per open container, so the same key in two sibling objects is not a repeat.
    if (!cles_.back().insert(cle).second) repete = true;
    cle_ = cle;
    return true;
  }
  bool end_object() override {
    pile_.pop_back();
    cles_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    pile_.push_back(inserer_conteneur(Json::array()));
    cles_.emplace_back();
    return true;
  }
  bool end_array() override {
    pile_.pop_back();
    cles_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    erreur = e.what();
    return false;
  }
  std::string erreur;

 private:
  // Pointers in pile_ stay valid: only the innermost open container gains children, and none of
  // its existing children are on the stack when a push into it reallocates.
  Json* inserer_conteneur(Json valeur) {
    if (pile_.empty()) {
      racine = std::move(valeur);
      return &racine;
    }
    Json& parent = *pile_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(valeur));
      return &parent.back();
    }
    // A repeated key overwrites the earlier value here; repete, set in key, is what makes the
    // manifest fail.
    parent[cle_] = std::move(valeur);
    return &parent[cle_];
  }
  bool inserer(Json valeur) {
    inserer_conteneur(std::move(valeur));
    return true;
  }
  std::vector<Json*> pile_;
  std::vector<std::set<std::string>> cles_;
  std::string cle_;
};

// Absent and null both give an empty optional; any other non-string value is an error naming the
// key.
Resultat<std::optional<std::string>> texte_facultatif(const Json& objet, const char* cle) {
  auto it = objet.find(cle);
  if (it == objet.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return echec(std::string("« ") + cle + " » doit être un texte");
  return std::optional<std::string>{it->get<std::string>()};
}

Resultat<Paquet> lire_paquet(const Json& objet, std::string_view ou) {
  if (!objet.is_object()) return echec(std::string(ou) + " : objet attendu");
  auto url = texte_facultatif(objet, "url");
  if (!url) return echec(std::string(ou) + " : " + url.error());
  auto signature = texte_facultatif(objet, "signature");
  if (!signature) return echec(std::string(ou) + " : " + signature.error());
  // Type errors are reported before missing fields; the url must also parse as an address.
  if (!*url) return echec(std::string(ou) + " : « url » manque");
  if (!*signature) return echec(std::string(ou) + " : « signature » manque");
  if (!Url::analyser(**url)) return echec(std::string(ou) + " : « url » n'est pas une adresse");
  return Paquet{std::move(**url), std::move(**signature)};
}

// Bounds are checked first, so a short text gives false instead of reading past its end.
bool chiffres(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  return std::all_of(s.begin() + pos, s.begin() + pos + n, est_chiffre);
}
int nombre(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
  return v;
}

}  // namespace

// ------------------------------------------------------------ réglages

std::string agent_utilisateur(const Reglages& reglages) {
  return "orniq-majour/" + reglages.version_courante.texte();
}

std::string mot_installateur(const Reglages& reglages) {
  for (auto m : MARQUEURS_CONNUS)
    if (reglages.marqueur_installateur == m) return std::string(m);
  return "unknown";
}

// Keys come in order of preference: linux, x86_64 and deb give « linux-x86_64-deb » then «
// linux-x86_64 »; an unknown marker leaves only the base.
std::vector<std::string> cles_plateforme(const Reglages& reglages) {
  std::string base = reglages.mot_systeme + "-" + reglages.mot_processeur;
  std::string mot = mot_installateur(reglages);
  if (mot == "unknown") return {base};
  return {base + "-" + mot, base};
}

// Fills the point's template with the current version, system, processor and installer marker,
// then requires the result to parse as a URL.
Resultat<std::string> adresse_point(std::string_view point, const Reglages& reglages) {
  std::string adresse(point);
  const std::string version = encoder_version(reglages.version_courante.texte());
  const std::string installateur = mot_installateur(reglages);
  const std::array<std::pair<std::string_view, std::string_view>, 4> valeurs = {{
      {"current_version", version},
      {"target", reglages.mot_systeme},
      {"arch", reglages.mot_processeur},
      {"bundle_type", installateur},
  }};
  // Percent-encoded braces are replaced first, matching only the uppercase %7B and %7D form; «
  // %7B%7Barch%7D%7D » becomes « x86_64 » just like « {{arch}} ».
  for (const auto& [nom, valeur] : valeurs)
    remplacer_tout(adresse, "%7B%7B" + std::string(nom) + "%7D%7D", valeur);
  for (const auto& [nom, valeur] : valeurs) remplacer_tout(adresse, "{{" + std::string(nom) + "}}", valeur);
  auto url = Url::analyser(adresse);
  if (!url) return echec("adresse de mise à jour invalide : " + adresse);
  return adresse;
}

// Build metadata only breaks a tie left by comparer.
int comparer_pour_mise_a_jour(const Version& a, const Version& b) {
  if (int c = comparer(a, b); c != 0) return c;
  return comparer_construction(a.construction, b.construction);
}

// AAAA-MM-JJ(T|t)hh:mm:ss[.f+](Z|z|±hh:mm)
bool date_rfc3339(std::string_view s) {
  // chiffres guards the first digits, and a size of at least 20 makes s[19] readable below.
  if (!chiffres(s, 0, 4) || s.size() < 20 || s[4] != '-' || !chiffres(s, 5, 2) || s[7] != '-' ||
      !chiffres(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !chiffres(s, 11, 2) || s[13] != ':' ||
      !chiffres(s, 14, 2) || s[16] != ':' || !chiffres(s, 17, 2))
    return false;
  int annee = nombre(s, 0, 4), mois = nombre(s, 5, 2), jour = nombre(s, 8, 2);
  int heure = nombre(s, 11, 2), minute = nombre(s, 14, 2), seconde = nombre(s, 17, 2);
  if (mois < 1 || mois > 12 || jour < 1) return false;
  static constexpr int JOURS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024-02-29 and 2000-02-29 pass, while 1900-02-29 and 2023-02-29 fail.
  bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
  int max_jours = JOURS[mois - 1] + (mois == 2 && bissextile ? 1 : 0);
  // Seconds up to 60 leave room for a leap second.
  if (jour > max_jours || heure > 23 || minute > 59 || seconde > 60) return false;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    std::size_t debut = ++pos;
    while (pos < s.size() && est_chiffre(s[pos])) ++pos;
    // A dot needs at least one digit after it, so « …:00.Z » fails.
    if (pos == debut) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  // The offset must be exactly ±hh:mm and end the text, as in « +02:00 ».
  if (s.size() != pos + 6 || !chiffres(s, pos + 1, 2) || s[pos + 3] != ':' || !chiffres(s, pos + 4, 2))
    return false;
  return nombre(s, pos + 1, 2) <= 23 && nombre(s, pos + 4, 2) <= 59;
}

// ------------------------------------------------------------ manifeste

std::expected<Manifeste, ErreurManifeste> lire_manifeste(std::string_view corps) {
  // pas_json false means the body was JSON but not a valid manifest; verifier then tries the next
  // point instead of failing at once.
  auto refus = [](std::string texte) { return std::unexpected(ErreurManifeste{false, std::move(texte)}); };
  ConstructeurStrict constructeur;
  // The true argument asks for strict parsing, so any content after the JSON value also fails.
  if (!Json::sax_parse(corps, &constructeur, Json::input_format_t::json, true))
    return std::unexpected(ErreurManifeste{true, "réponse non JSON : " + constructeur.erreur});
  const Json& racine = constructeur.racine;
  if (!racine.is_object()) return refus("le manifeste n'est pas un objet");
  // Checked after the type so that a non-object root gets its own message.
  if (constructeur.repete) return refus("membre répété dans le manifeste");
  bool a_version = racine.contains("version"), a_nom = racine.contains("name");
  // « name » is accepted in place of « version », but both together are refused.
  if (a_version && a_nom) return refus("« version » donnée deux fois (« version » et « name »)");
  if (!a_version && !a_nom) return refus("« version » manque");
  const Json& jv = a_version ? racine["version"] : racine["name"];
  if (!jv.is_string()) return refus("« version » doit être un texte");
  std::string_view texte_version = jv.get_ref<const std::string&>();
  while (texte_version.starts_with('v')) texte_version.remove_prefix(1);
  auto version = Version::analyser(texte_version);
  if (!version) return refus("version invalide : " + version.error());
  // Bounds the canonical text, which telecharger_et_installer uses in file names.
  if (version->texte().size() > LONGUEUR_MAX_VERSION) return refus("version trop longue");

  Manifeste m;
  m.version = std::move(*version);
  auto notes = texte_facultatif(racine, "notes");
  if (!notes) return refus(notes.error());
  m.notes = std::move(*notes);
  auto date = texte_facultatif(racine, "pub_date");
  if (!date) return refus(date.error());
  if (*date && !date_rfc3339(**date)) return refus("« pub_date » n'est pas une date RFC 3339");
  m.date = std::move(*date);

  auto plateformes = racine.find("platforms");
  // A non-null platforms object selects per-platform packages; otherwise url and signature are
  // read from the root, so exactly one of m.paquet and m.plateformes is set.
  if (plateformes != racine.end() && !plateformes->is_null()) {
    if (!plateformes->is_object()) return refus("« platforms » doit être un objet");
    std::vector<std::pair<std::string, Paquet>> entrees;
    for (auto it = plateformes->begin(); it != plateformes->end(); ++it) {
      auto paquet = lire_paquet(it.value(), "plateforme « " + it.key() + " »");
      if (!paquet) return refus(paquet.error());
      entrees.emplace_back(it.key(), std::move(*paquet));
    }
    m.plateformes = std::move(entrees);
  } else {
    auto paquet = lire_paquet(racine, "manifeste");
    if (!paquet) return refus(paquet.error());
    m.paquet = std::move(*paquet);
  }
  return m;
}

Resultat<Paquet> choisir_paquet(const Manifeste& manifeste, const Reglages& reglages) {
  if (manifeste.paquet) return *manifeste.paquet;
  if (manifeste.plateformes) {
    // Keys are tried in preference order and each scans all entries, so the first key present wins
    // whatever the entry order; an empty platforms object ends in the error.
    for (const auto& cle : cles_plateforme(reglages))
      for (const auto& [nom, paquet] : *manifeste.plateformes)
        if (nom == cle) return paquet;
  }
  return echec("aucune entrée du manifeste pour cette plateforme");
}

}  // namespace plateforme::majour
