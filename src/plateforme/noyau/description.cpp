// Pages embarquées (recherche, décompression brotli) et table des droits des
// pages (résolution depuis les documents de config/, contrôle d'un appel).
#include "plateforme/noyau/description.hpp"

#include <brotli/decode.h>

#include <nlohmann/json.hpp>
#include <set>

#include "plateforme/texte/pourcent.hpp"

namespace plateforme::inline noyau {

// ------------------------------------------------------------------- pages

namespace {

// Decodes the whole stream in 16 KiB rounds, looping for as long as the decoder reports that it
// needs more output space.
std::optional<std::string> decompresser_brotli(std::span<const std::uint8_t> flux) {
  BrotliDecoderState* etat = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!etat) return std::nullopt;
  std::string sortie;
  const std::uint8_t* entree = flux.data();
  std::size_t reste_entree = flux.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t tampon[16384];
    std::uint8_t* sortie_ptr = tampon;
    std::size_t reste_sortie = sizeof tampon;
    r = BrotliDecoderDecompressStream(etat, &reste_entree, &entree, &reste_sortie, &sortie_ptr, nullptr);
    // Appends only the bytes this round produced, which is the buffer size minus the space left
    // unused.
    sortie.append(reinterpret_cast<const char*>(tampon), sizeof tampon - reste_sortie);
  }
  BrotliDecoderDestroyInstance(etat);
  // Un flux tronqué (NEEDS_MORE_INPUT) ou corrompu ne sert rien.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || reste_entree != 0) return std::nullopt;
  return sortie;
}

}  // namespace

// For example, `"docs/"` loses its trailing slash, then `"/docs"`, `"/docs.html"` and
// `"/docs/index.html"` are tried in turn, and finally `"/index.html"`. An empty path becomes
// `index.html`.
std::optional<std::string> TablePages::servir(std::string_view chemin_requete) const {
  std::string_view brut = chemin_requete;
  if (brut.ends_with('/')) brut.remove_suffix(1);
  // Percent-decoding happens after the trailing slash is removed, so an encoded slash at the end
  // is kept.
  std::string chemin = decoder_pourcent(brut);
  if (chemin.empty()) {
    chemin = "index.html";
  } else if (chemin.front() == '/') {
    chemin.erase(0, 1);
  }
  // The last key is a fallback, so any unknown path is served the root index when one exists.
  const std::string essais[] = {"/" + chemin, "/" + chemin + ".html", "/" + chemin + "/index.html",
                                "/index.html"};
  for (const auto& cle : essais) {
    auto it = pages.find(cle);
    if (it != pages.end()) return decompresser_brotli(it->second);
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ motifs

bool motif_libelle(std::string_view motif, std::string_view libelle) {
  // Correspondance glob avec « * » seul, par retour sur la dernière étoile.
  std::size_t m = 0;
  std::size_t l = 0;
  std::size_t etoile = std::string_view::npos;
  std::size_t reprise = 0;
  // Trace for `"a*c"` against `"abbc"`: the `a` matches; the star sets `etoile = 1` and `reprise =
  // 1`; `c` fails on each `b`, so `reprise` advances; then `c` matches at the end, `m` reaches 3,
  // and the result is true.
  while (l < libelle.size()) {
    if (m < motif.size() && motif[m] == '*') {
      etoile = m++;
      reprise = l;
    } else if (m < motif.size() && motif[m] == libelle[l]) {
      ++m;
      ++l;
    } else if (etoile != std::string_view::npos) {
      // Backtracks: the last star absorbs one more character, and matching restarts just after it.
      m = etoile + 1;
      l = ++reprise;
    } else {
      return false;
    }
  }
  while (m < motif.size() && motif[m] == '*') ++m;
  // Trailing stars are skipped before this check, so an empty motif matches only an empty label,
  // and `"*"` matches any label.
  return m == motif.size();
}

namespace {

constexpr std::string_view PREFIXE_MOTIF = "https://*.";

// Domaine d'un motif « https://*.<domaine> » (un chemin éventuel n'y change
// rien : tout chemin convient) ; rien si le motif n'a pas cette forme.
std::optional<std::string> domaine_du_motif(std::string_view motif) {
  if (!motif.starts_with(PREFIXE_MOTIF)) return std::nullopt;
  std::string_view reste = motif.substr(PREFIXE_MOTIF.size());
  auto barre = reste.find('/');
  std::string_view domaine = reste.substr(0, barre);
  if (barre != std::string_view::npos) {
    auto chemin = reste.substr(barre);
    if (chemin != "/" && chemin != "/*") return std::nullopt;
  }
  // An empty domain, or one with a leading or trailing dot, is rejected.
  if (domaine.empty() || domaine.front() == '.' || domaine.back() == '.') return std::nullopt;
  for (char c : domaine) {
    bool permis = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!permis) return std::nullopt;  // ni port, ni majuscule, ni joker
  }
  return std::string(domaine);
}

}  // namespace

bool motif_url(std::string_view motif, const Url& url) {
  auto domaine = domaine_du_motif(motif);
  if (!domaine) return false;
  // Only `https` URLs can match a motif.
  if (url.schema() != "https") return false;
  // Le motif ne donne pas de port : seul le port par défaut convient.
  if (url.port()) return false;
  auto hote = url.hote();
  if (!hote) return false;
  std::string suffixe = "." + *domaine;
  // Au moins une étiquette avant le domaine.
  return hote->size() > suffixe.size() && hote->ends_with(suffixe) &&
         (*hote)[hote->size() - suffixe.size() - 1] != '.';
}

// ------------------------------------------------------------------ droits

Resultat<TableDroits> TableDroits::resoudre(const std::vector<std::string_view>& capacites_json,
                                            const std::vector<std::string_view>& permissions_json,
                                            const std::vector<std::string>& commandes_noyau) {
  using nlohmann::json;
  struct Permission {
    std::vector<std::string> autorise, refuse;
  };
  // Permissions are indexed by their identifier and collected from every document before any
  // capability is read.
  std::map<std::string, Permission, std::less<>> catalogue;

  // A missing key counts as an empty list. A value that is not an array, or holds a non-string
  // element, makes the document malformed.
  auto liste_textes = [](const json& j, const char* cle, std::vector<std::string>& sortie) -> bool {
    if (!j.contains(cle)) return true;
    const auto& v = j.at(cle);
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (!e.is_string()) return false;
      sortie.push_back(e.get<std::string>());
    }
    return true;
  };

  for (auto texte : permissions_json) {
    // Parsing is done without exceptions: a syntax error yields a discarded value, reported below
    // as an unreadable document.
    json doc = json::parse(texte, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("permissions") || !doc["permissions"].is_array())
      return echec("document de permissions illisible");
    for (const auto& p : doc["permissions"]) {
      if (!p.is_object() || !p.contains("identifiant") || !p["identifiant"].is_string())
        return echec("permission sans identifiant");
      Permission perm;
      if (!liste_textes(p, "autorise", perm.autorise) || !liste_textes(p, "refuse", perm.refuse))
        return echec("permission mal formée : " + p["identifiant"].get<std::string>());
      auto id = p["identifiant"].get<std::string>();
      // `core:default` is reserved, so declaring it is reported in the same way as a duplicate.
      if (id == "core:default" || !catalogue.emplace(id, std::move(perm)).second)
        return echec("permission déclarée deux fois : " + id);
    }
  }

  TableDroits table;
  std::set<std::string> identifiants;
  for (auto texte : capacites_json) {
    json cap = json::parse(texte, nullptr, false);
    if (cap.is_discarded() || !cap.is_object() || !cap.contains("identifiant") || !cap["identifiant"].is_string())
      return echec("capacité illisible");
    auto id = cap["identifiant"].get<std::string>();
    if (!identifiants.insert(id).second) return echec("capacité déclarée deux fois : " + id);
    std::vector<std::string> fenetres;
    std::vector<std::string> distantes;
    std::vector<std::string> permissions;
    if (!liste_textes(cap, "fenetres", fenetres) || !liste_textes(cap, "distantes", distantes) ||
        !liste_textes(cap, "permissions", permissions))
      return echec("capacité mal formée : " + id);
    if (fenetres.empty()) return echec("capacité sans fenêtre : " + id);
    for (const auto& f : fenetres)
      if (f.empty()) return echec("motif de fenêtre vide : " + id);
    for (const auto& d : distantes)
      if (!domaine_du_motif(d)) return echec("motif d'adresse invalide : " + d);
    // Without a `locale` key, a capability grants nothing to local pages.
    bool locale = false;
    if (cap.contains("locale")) {
      if (!cap["locale"].is_boolean()) return echec("capacité mal formée : " + id);
      locale = cap["locale"].get<bool>();
    }

    // For each command, adds a local entry if the capability is local, plus one entry per distant
    // motif when asked. Every entry carries all of the capability's window motifs.
    auto accorder = [&](const std::string& commande, bool aussi_distantes) {
      auto& entrees = table.table_[commande];
      if (locale) entrees.push_back(Entree{true, "", fenetres});
      if (aussi_distantes)
        for (const auto& d : distantes) entrees.push_back(Entree{false, d, fenetres});
    };
    for (const auto& pid : permissions) {
      // A non-local capability that lists `core:default` gains nothing from it and raises no
      // error.
      if (pid == "core:default") {
        // Les commandes du noyau ne sont accordées qu'aux pages locales.
        if (locale)
          for (const auto& c : commandes_noyau) accorder(c, false);
        continue;
      }
      auto it = catalogue.find(pid);
      if (it == catalogue.end()) return echec("permission inconnue : " + pid);
      for (const auto& c : it->second.autorise) accorder(c, true);
      // The deny list applies to every window and every origin: a command denied by any permission
      // is refused everywhere, even if it is also allowed somewhere.
      for (const auto& c : it->second.refuse) table.refusees_.insert(c);
    }
  }
  // Une commande sans aucune entrée n'en garde pas de liste vide.
  std::erase_if(table.table_, [](const auto& e) { return e.second.empty(); });
  return table;
}

bool TableDroits::autorise(std::string_view commande, std::string_view label_fenetre,
                           const Origine& origine) const {
  // Refusal is checked first, then the command's entries; a command with no entry is refused.
  if (refusees_.find(commande) != refusees_.end()) return false;
  auto it = table_.find(commande);
  if (it == table_.end()) return false;
  std::optional<Url> url;
  if (!origine.locale) {
    auto u = Url::analyser(origine.url);
    // A distant origin whose URL does not parse is refused outright.
    if (!u) return false;
    url = std::move(*u);
  }
  for (const auto& e : it->second) {
    // An entry applies only to its own kind of origin. `*url` is read only for distant origins,
    // which is where it was set.
    if (e.locale != origine.locale) continue;
    if (!e.locale && !motif_url(e.motif_url, *url)) continue;
    // One matching window motif in a fitting entry is enough to allow the call.
    for (const auto& f : e.motifs_fenetres)
      if (motif_libelle(f, label_fenetre)) return true;
  }
  return false;
}

}  // namespace plateforme::inline noyau
