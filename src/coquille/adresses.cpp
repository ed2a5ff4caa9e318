// Calculs purs, sans état : appelés en même temps du fil de l'interface et
// des tâches, sans verrou.
#include "coquille/adresses.hpp"

#include <nlohmann/json.hpp>

#include "config/embarque.hpp"
#include "coquille/fenetre.hpp"
#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"

namespace orniq::appairage {

using plateforme::sans_blancs_unicode;

namespace {

// This name is read on every call to liste_blanche. Nothing caches the parsed patterns, so each
// host check parses the JSON again.
constexpr std::string_view NOM_LISTE_BLANCHE = "config/liste-blanche.json";
constexpr std::string_view PREFIXE_HTTPS = "https://";

// A pattern that does not start with "*." matches only the identical host. A wildcard needs at
// least one label before its suffix: "*.ex.org" admits "a.ex.org" and "a.b.ex.org", but not
// "ex.org" (too short) or "aex.org" (no dot at the boundary).
bool motif_admet(std::string_view motif, std::string_view hote) {
  if (motif.size() < 2 || motif.substr(0, 2) != "*.") return hote == motif;
  const std::string_view suffixe = motif.substr(2);
  if (hote.size() <= suffixe.size() || !hote.ends_with(suffixe)) return false;
  // Index of the character just before the suffix. The size check above keeps it in range.
  const std::size_t point = hote.size() - suffixe.size() - 1;
  if (hote[point] != '.') return false;
  // Une ou plusieurs étiquettes non vides avant le suffixe.
  const std::string_view avant = hote.substr(0, point);
  // Refuses ".ex.org", whose label before the suffix is empty, and "a..b.ex.org", which has an
  // empty label inside.
  if (avant.empty() || avant.front() == '.' || avant.back() == '.') return false;
  return avant.find("..") == std::string_view::npos;
}

}  // namespace

// Builds the message shown to the user. Only Inconnue quotes the host, between French guillemets.
std::string ErreurAdresse::texte() const {
  switch (genre) {
    case GenreErreurAdresse::Vide:
      return "Indiquez l'adresse de votre instance.";
    case GenreErreurAdresse::Illisible:
      return std::string("Cette adresse n'est pas lisible. Exemple : https://votre-entreprise.") +
             DOMAINE_SERVICE;
    case GenreErreurAdresse::PasHttps:
      return "L'adresse doit commencer par https://";
    case GenreErreurAdresse::Inconnue:
      return "\u00AB " + hote + " \u00BB n'est pas une instance connue.";
  }
  // Reached only for a value outside the four enumerators.
  plateforme::fatal("genre d'erreur d'adresse connu");
}

std::vector<std::string> nettoyer_motifs(const std::vector<std::string>& entrees) {
  std::vector<std::string> motifs;
  motifs.reserve(entrees.size());
  for (const auto& entree : entrees) {
    std::string_view e = entree;
    while (e.starts_with(PREFIXE_HTTPS)) e.remove_prefix(PREFIXE_HTTPS.size());
    while (e.ends_with('/')) e.remove_suffix(1);
    motifs.emplace_back(e);
  }
  return motifs;
}

// The parse throws no exceptions. A failure yields a discarded value, which is not an array, so it
// ends in the same fatal invariant as a wrong shape.
std::vector<std::string> motifs_de_liste(std::string_view texte) {
  // L'analyseur sauterait une marque d'ordre des octets : elle n'est pas un blanc JSON.
  const bool bom = !texte.empty() && static_cast<unsigned char>(texte.front()) == 0xEF;
  auto valeur = nlohmann::json::parse(texte.begin(), texte.end(), nullptr, /*allow_exceptions=*/false,
                                      /*ignore_comments=*/false);
  if (bom || !valeur.is_array()) plateforme::fatal("liste-blanche.json lisible");
  std::vector<std::string> entrees;
  entrees.reserve(valeur.size());
  for (auto& e : valeur) {
    if (!e.is_string()) plateforme::fatal("liste-blanche.json lisible");
    // Moves the string out of the parsed value instead of copying it.
    entrees.push_back(std::move(e.get_ref<std::string&>()));
  }
  return nettoyer_motifs(entrees);
}

std::vector<std::string> liste_blanche() { return motifs_de_liste(config::texte(NOM_LISTE_BLANCHE)); }

// Linear scan over the patterns. An empty pattern list admits no host.
bool hote_dans_motifs(std::string_view hote, const std::vector<std::string>& motifs) {
  for (const auto& m : motifs) {
    if (motif_admet(m, hote)) return true;
  }
  return false;
}

bool hote_dans_liste(std::string_view hote) { return hote_dans_motifs(hote, liste_blanche()); }

std::expected<plateforme::Url, ErreurAdresse> normaliser_adresse(std::string_view adresse) {
  const std::string_view nettoyee = sans_blancs_unicode(adresse);
  if (nettoyee.empty()) return std::unexpected(ErreurAdresse{GenreErreurAdresse::Vide, {}});

  auto url = plateforme::Url::analyser(nettoyee);
  if (!url) return std::unexpected(ErreurAdresse{GenreErreurAdresse::Illisible, {}});
  // Un hôte vide (file:///) ne désigne rien : il compte comme absent.
  auto hote_url = url->hote();
  if (!hote_url || hote_url->empty()) return std::unexpected(ErreurAdresse{GenreErreurAdresse::Illisible, {}});

  // The host is compared in ASCII lowercase, with one trailing dot removed, so "Acme.Example." and
  // "acme.example" give the same result.
  std::string hote = plateforme::en_minuscules_ascii(*hote_url);
  if (hote.ends_with('.')) hote.pop_back();

  const std::string schema = url->schema();
  if (schema != "https") return std::unexpected(ErreurAdresse{GenreErreurAdresse::PasHttps, {}});
  if (!hote_dans_liste(hote)) return std::unexpected(ErreurAdresse{GenreErreurAdresse::Inconnue, hote});

  // Rebuilt from scheme, host and port only: user info, path, query and fragment are dropped, and
  // the path is always "/".
  std::string reconstruite = schema + "://" + hote;
  if (auto port = url->port()) reconstruite += ":" + std::to_string(*port);
  reconstruite += "/";
  auto normalisee = plateforme::Url::analyser(reconstruite);
  if (!normalisee) return std::unexpected(ErreurAdresse{GenreErreurAdresse::Illisible, {}});
  return std::move(*normalisee);
}

// A missing value and an address the allow list no longer accepts both give a definitive error.
// The stored text is normalised again on each call.
plateforme::Resultat<plateforme::Url> verifier_instance_enregistree(std::optional<std::string_view> url) {
  if (!url) return plateforme::echec(std::string(fenetre::PREFIXE_DEFINITIF) + "Aucune instance appairée.");
  auto adresse = normaliser_adresse(*url);
  if (!adresse) {
    return plateforme::echec(std::string(fenetre::PREFIXE_DEFINITIF) +
                             "L'instance enregistrée n'est plus autorisée. Indiquez à nouveau son adresse.");
  }
  return std::move(*adresse);
}

}  // namespace orniq::appairage
