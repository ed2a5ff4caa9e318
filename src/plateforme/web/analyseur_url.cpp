// Analyseur d'adresses du standard URL du WHATWG : automate à états sur les
// points de code de l'entrée, en une passe (les seuls retours arrière sont
// ceux de l'automate lui-même, bornés par la longueur de l'entrée).
#include "plateforme/web/analyseur_url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/decoupage.hpp"
#include "plateforme/texte/pourcent.hpp"
#include "plateforme/texte/utf8.hpp"
#include "plateforme/web/hote.hpp"

namespace plateforme::inline web {

namespace {

// Marks the position past the end of the input. Code points are never negative, so it cannot be
// mistaken for a real character.
constexpr std::int32_t FIN = -1;
using Ensemble = EnsemblePourcent;

// -1 means no default port. port_par_defaut also returns -1 for non-special schemes, so a parsed
// port in 0–65535 never matches it there.
const std::array<std::pair<std::string_view, int>, 6> SCHEMAS_SPECIAUX{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool est_special(std::string_view schema) {
  for (const auto& [nom, port] : SCHEMAS_SPECIAUX)
    if (nom == schema) return true;
  return false;
}

int port_par_defaut(std::string_view schema) {
  for (const auto& [nom, port] : SCHEMAS_SPECIAUX)
    if (nom == schema) return port;
  return -1;
}

bool est_lettre_de_lecteur(std::u32string_view s) {
  return s.size() == 2 && est_alpha_ascii(static_cast<std::int32_t>(s[0])) && (s[1] == U':' || s[1] == U'|');
}
// This byte version works on path segments that are already percent-encoded. The u32string version
// works on raw input.
bool est_lettre_de_lecteur(std::string_view s) {
  return s.size() == 2 && est_alpha_ascii(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool est_lettre_de_lecteur_normalisee(std::string_view s) { return est_lettre_de_lecteur(s) && s[1] == ':'; }
// Examples: "c:/x", "c:?q" and "c:" are drive letters, but "c:x" and "cd:" are not.
bool commence_par_lettre_de_lecteur(std::u32string_view s) {
  if (s.size() < 2 || !est_lettre_de_lecteur(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

// Segments are already encoded when tested, so the encoded forms are compared without regard to
// case.
bool est_segment_point(std::string_view s) { return s == "." || egal_sans_casse_ascii(s, "%2e"); }
bool est_segment_point_point(std::string_view s) {
  return s == ".." || egal_sans_casse_ascii(s, ".%2e") || egal_sans_casse_ascii(s, "%2e.") ||
         egal_sans_casse_ascii(s, "%2e%2e");
}

// Each pass of the loop handles one code point in the current state. A state that passes the same
// code point on to its successor decrements p, so the loop's ++p reads it again.
enum class Etat {
  DebutSchema,
  Schema,
  SansSchema,
  SpecialRelatifOuAutorite,
  CheminOuAutorite,
  Relatif,
  BarreRelative,
  BarresAutoriteSpeciale,
  IgnorerBarresAutoriteSpeciale,
  Autorite,
  Hote,
  Port,
  Fichier,
  BarreFichier,
  HoteFichier,
  DebutChemin,
  Chemin,
  CheminOpaque,
  Requete,
  Fragment
};

}  // namespace

// Splits a non-opaque path after its leading '/'. Examples: "/a/b" becomes {"a","b"}, "/" becomes
// {""}, and an empty path becomes no segments.
AnalyseurUrl::Enregistrement AnalyseurUrl::depuis(const Url& u) {
  Enregistrement e;
  e.schema = u.schema_;
  e.utilisateur = u.utilisateur_;
  e.mot_de_passe = u.mot_de_passe_;
  e.hote = u.hote_;
  e.port = u.port_;
  e.opaque = u.chemin_opaque_;
  if (u.chemin_opaque_) {
    e.chemin_opaque = u.chemin_;
  } else if (!u.chemin_.empty()) {
    for (auto s : decouper(std::string_view(u.chemin_).substr(1), '/')) e.chemin.emplace_back(s);
  }
  e.requete = u.requete_;
  e.fragment = u.fragment_;
  return e;
}

// The inverse of depuis: each segment gets a '/' in front, so {"a",""} becomes "/a/". serialiser
// then builds the text form.
Url AnalyseurUrl::vers_url(Enregistrement&& e) {
  Url u;
  u.schema_ = std::move(e.schema);
  u.utilisateur_ = std::move(e.utilisateur);
  u.mot_de_passe_ = std::move(e.mot_de_passe);
  u.hote_ = std::move(e.hote);
  u.port_ = e.port;
  u.chemin_opaque_ = e.opaque;
  if (e.opaque) {
    u.chemin_ = std::move(e.chemin_opaque);
  } else {
    for (auto& s : e.chemin) {
      u.chemin_.push_back('/');
      u.chemin_ += s;
    }
  }
  u.requete_ = std::move(e.requete);
  u.fragment_ = std::move(e.fragment);
  u.serialiser();
  return u;
}

void AnalyseurUrl::raccourcir(Enregistrement& u) {
  if (u.schema == "file" && u.chemin.size() == 1 && est_lettre_de_lecteur_normalisee(u.chemin[0])) return;
  if (!u.chemin.empty()) u.chemin.pop_back();
}

Resultat<Url> AnalyseurUrl::analyser(std::string_view texte, const Url* base_url) {
  // Decoding never fails, because invalid bytes are already U+FFFD before parsing starts.
  std::u32string brut = decoder_utf8(texte);
  // Espaces et contrôles C0 en tête et en queue retirés, tabulations et fins
  // de ligne retirées partout.
  std::size_t debut = 0;
  std::size_t fin = brut.size();
  while (debut < fin && brut[debut] <= 0x20) ++debut;
  while (fin > debut && brut[fin - 1] <= 0x20) --fin;
  std::u32string entree;
  entree.reserve(fin - debut);
  for (std::size_t i = debut; i < fin; ++i)
    if (brut[i] != 0x09 && brut[i] != 0x0A && brut[i] != 0x0D) entree.push_back(brut[i]);

  std::optional<Enregistrement> base_enr;
  // The base is converted to a record once, so the relative states can copy its segments.
  if (base_url) base_enr = depuis(*base_url);
  const Enregistrement* base = base_enr ? &*base_enr : nullptr;

  Enregistrement url;
  Etat etat = Etat::DebutSchema;
  std::u32string tampon;
  std::string segment;
  bool arobase_vu = false;
  bool entre_crochets = false;
  bool mot_de_passe_vu = false;
  const auto n = static_cast<std::ptrdiff_t>(entree.size());
  // Le caractère spécial du schéma est consulté à chaque point de code :
  // il est recalculé seulement quand le schéma change.
  bool schema_special = false;
  auto fixer_schema = [&](std::string schema) {
    url.schema = std::move(schema);
    schema_special = est_special(url.schema);
  };
  auto special = [&] { return schema_special; };
  // This tests the code point after p, not at p.
  auto reste_commence_par = [&](std::ptrdiff_t p, char32_t x) {
    return p + 1 < n && entree[static_cast<std::size_t>(p + 1)] == x;
  };
  auto depuis_pointeur = [&](std::ptrdiff_t p) {
    // Clamping to n gives an empty view when p is at FIN.
    return std::u32string_view(entree).substr(static_cast<std::size_t>(std::min(p, n)));
  };

  // The loop ends only at the test after the switch. When p reaches n, c is FIN, and the current
  // state still gets that FIN.
  for (std::ptrdiff_t p = 0;; ++p) {
    const std::int32_t c = p < n ? static_cast<std::int32_t>(entree[static_cast<std::size_t>(p)]) : FIN;
    const auto cp = static_cast<char32_t>(c);
    switch (etat) {
      case Etat::DebutSchema:
        if (est_alpha_ascii(c)) {
          tampon.push_back(static_cast<char32_t>(minuscule_ascii(static_cast<char>(c))));
          etat = Etat::Schema;
        } else {
          etat = Etat::SansSchema;
          // The same code point is handed to SansSchema.
          --p;
        }
        break;

      case Etat::Schema:
        if (est_alpha_ascii(c) || est_chiffre_ascii(c) || c == '+' || c == '-' || c == '.') {
          tampon.push_back(static_cast<char32_t>(minuscule_ascii(static_cast<char>(c))));
        } else if (c == ':') {
          // Example: "HTTP:" leaves "http" as the scheme, lowercased letter by letter as it was
          // read.
          fixer_schema(vers_utf8(tampon));
          tampon.clear();
          if (url.schema == "file") {
            etat = Etat::Fichier;
          } else if (special() && base && base->schema == url.schema) {
            etat = Etat::SpecialRelatifOuAutorite;
          } else if (special()) {
            etat = Etat::BarresAutoriteSpeciale;
          } else if (reste_commence_par(p, U'/')) {
            etat = Etat::CheminOuAutorite;
            // Skips the first '/', so CheminOuAutorite sees the code point after it.
            ++p;
          } else {
            // Example: "mailto:a@b" gets the opaque path "a@b".
            url.opaque = true;
            etat = Etat::CheminOpaque;
          }
        } else {
          tampon.clear();
          etat = Etat::SansSchema;
          // With the loop's ++p this restarts at 0. The letters taken for a scheme are read again
          // as a relative reference, for example "a/b".
          p = -1;
        }
        break;

      case Etat::SansSchema:
        // This fails with no base, or with an opaque base for anything but a fragment. Example:
        // "#x" against "mailto:a" keeps the path and query and sets the fragment to "x".
        if (!base || (base->opaque && c != '#')) return echec("adresse relative sans base utilisable");
        if (base->opaque && c == '#') {
          fixer_schema(base->schema);
          url.opaque = true;
          url.chemin_opaque = base->chemin_opaque;
          url.requete = base->requete;
          url.fragment = "";
          etat = Etat::Fragment;
        } else if (base->schema != "file") {
          etat = Etat::Relatif;
          --p;
        } else {
          etat = Etat::Fichier;
          --p;
        }
        break;

      case Etat::SpecialRelatifOuAutorite:
        if (c == '/' && reste_commence_par(p, U'/')) {
          etat = Etat::IgnorerBarresAutoriteSpeciale;
          ++p;
        } else {
          etat = Etat::Relatif;
          --p;
        }
        break;

      case Etat::CheminOuAutorite:
        if (c == '/') {
          etat = Etat::Autorite;
        } else {
          etat = Etat::Chemin;
          --p;
        }
        break;

      case Etat::Relatif:
        // Every relative reference keeps the base's scheme, and special() then follows it.
        fixer_schema(base->schema);
        if (c == '/' || (special() && c == '\\')) {
          etat = Etat::BarreRelative;
        } else {
          // The base's fragment is never copied, so an empty input against a base yields the base
          // without its fragment (the FIN case).
          url.utilisateur = base->utilisateur;
          url.mot_de_passe = base->mot_de_passe;
          url.hote = base->hote;
          url.port = base->port;
          url.chemin = base->chemin;
          url.requete = base->requete;
          if (c == '?') {
            url.requete = "";
            etat = Etat::Requete;
          } else if (c == '#') {
            url.fragment = "";
            etat = Etat::Fragment;
          } else if (c != FIN) {
            // A path reference drops the query and the last base segment, then appends its own
            // segments. Example: base "/a/b" with "c" gives {"a","c"}.
            url.requete.reset();
            raccourcir(url);
            etat = Etat::Chemin;
            --p;
          }
        }
        break;

      case Etat::BarreRelative:
        if (special() && (c == '/' || c == '\\')) {
          etat = Etat::IgnorerBarresAutoriteSpeciale;
        } else if (c == '/') {
          etat = Etat::Autorite;
        } else {
          // A single-slash path keeps the base's authority. The path starts empty because the
          // base's segments are not copied.
          url.utilisateur = base->utilisateur;
          url.mot_de_passe = base->mot_de_passe;
          url.hote = base->hote;
          url.port = base->port;
          etat = Etat::Chemin;
          --p;
        }
        break;

      case Etat::BarresAutoriteSpeciale:
        if (c == '/' && reste_commence_par(p, U'/')) {
          ++p;
        } else {
          --p;
        }
        etat = Etat::IgnorerBarresAutoriteSpeciale;
        break;

      case Etat::IgnorerBarresAutoriteSpeciale:
        if (c != '/' && c != '\\') {
          etat = Etat::Autorite;
          --p;
        }
        break;

      case Etat::Autorite:
        if (c == '@') {
          // Credentials end only at the last '@'. A later '@' puts "%40" in front of the pending
          // text. Example: "a@b@h" gives user "a%40b" and host "h".
          if (arobase_vu) tampon.insert(0, U"%40");
          arobase_vu = true;
          for (char32_t x : tampon) {
            // Only the first ':' across all credential text separates user from password. Any
            // later ':' is encoded into the password.
            if (x == U':' && !mot_de_passe_vu) {
              mot_de_passe_vu = true;
              continue;
            }
            encoder_pourcent(mot_de_passe_vu ? url.mot_de_passe : url.utilisateur, x, Ensemble::Utilisateur);
          }
          tampon.clear();
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (arobase_vu && tampon.empty()) return echec("hôte manquant après « @ »");
          // Moves back over the buffered host text plus one, so the ++p lands on its first code
          // point. Example: at the '/' of "h:1/", the buffer has 3 code points, p moves back 4,
          // and Hote starts at 'h'.
          p -= static_cast<std::ptrdiff_t>(tampon.size()) + 1;
          tampon.clear();
          etat = Etat::Hote;
        } else {
          tampon.push_back(cp);
        }
        break;

      case Etat::Hote:
        // A ':' inside brackets belongs to an IPv6 literal; outside them it starts the port.
        if (c == ':' && !entre_crochets) {
          if (tampon.empty()) return echec("hôte manquant");
          auto hote = analyser_hote(tampon, !special());
          // Errors from analyser_hote are returned unchanged.
          if (!hote) return std::unexpected(std::move(hote.error()));
          url.hote = std::move(*hote);
          tampon.clear();
          etat = Etat::Port;
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // DebutChemin must see the delimiter again.
          --p;
          if (special() && tampon.empty()) return echec("hôte manquant");
          auto hote = analyser_hote(tampon, !special());
          if (!hote) return std::unexpected(std::move(hote.error()));
          url.hote = std::move(*hote);
          tampon.clear();
          etat = Etat::DebutChemin;
        } else {
          if (c == '[') entre_crochets = true;
          if (c == ']') entre_crochets = false;
          tampon.push_back(cp);
        }
        break;

      case Etat::Port:
        if (est_chiffre_ascii(c)) {
          tampon.push_back(cp);
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!tampon.empty()) {
            std::uint32_t port = 0;
            for (char32_t x : tampon) {
              // The check runs after every digit, so the value stays at most 655359 and cannot
              // overflow 32 bits.
              port = port * 10 + (x - U'0');
              if (port > 65535) return echec("port hors limites");
            }
            if (static_cast<int>(port) == port_par_defaut(url.schema)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            tampon.clear();
          }
          etat = Etat::DebutChemin;
          --p;
        } else {
          // Any other code point fails. Example: "h:8a".
          return echec("port illisible");
        }
        break;

      case Etat::Fichier:
        fixer_schema("file");
        // A file URL always has a host, even an empty one.
        url.hote = "";
        if (c == '/' || c == '\\') {
          etat = Etat::BarreFichier;
        } else if (base && base->schema == "file") {
          // Examples: "?q" or "#f" against a file base keep its path, and FIN keeps its query too.
          url.hote = base->hote;
          url.chemin = base->chemin;
          url.requete = base->requete;
          if (c == '?') {
            url.requete = "";
            etat = Etat::Requete;
          } else if (c == '#') {
            url.fragment = "";
            etat = Etat::Fragment;
          } else if (c != FIN) {
            url.requete.reset();
            // A drive letter at the start replaces the base path. Otherwise the last base segment
            // is dropped before the new segments are appended.
            if (!commence_par_lettre_de_lecteur(depuis_pointeur(p))) {
              raccourcir(url);
            } else {
              url.chemin.clear();
            }
            etat = Etat::Chemin;
            --p;
          }
        } else {
          etat = Etat::Chemin;
          --p;
        }
        break;

      case Etat::BarreFichier:
        if (c == '/' || c == '\\') {
          etat = Etat::HoteFichier;
        } else {
          if (base && base->schema == "file") {
            url.hote = base->hote;
            if (!commence_par_lettre_de_lecteur(depuis_pointeur(p)) && !base->chemin.empty() &&
                est_lettre_de_lecteur_normalisee(base->chemin[0]))
              url.chemin.push_back(base->chemin[0]);
          }
          etat = Etat::Chemin;
          --p;
        }
        break;

      case Etat::HoteFichier:
        if (c == FIN || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (est_lettre_de_lecteur(std::u32string_view(tampon))) {
            // Lettre de lecteur : le tampon est gardé et repris comme
            // premier segment du chemin.
            etat = Etat::Chemin;
          } else if (tampon.empty()) {
            url.hote = "";
            etat = Etat::DebutChemin;
          } else {
            auto hote = analyser_hote(tampon, !special());
            if (!hote) return std::unexpected(std::move(hote.error()));
            // "localhost" is normalized to the empty host for file URLs.
            if (*hote == "localhost") hote->clear();
            url.hote = std::move(*hote);
            tampon.clear();
            etat = Etat::DebutChemin;
          }
        } else {
          tampon.push_back(cp);
        }
        break;

      case Etat::DebutChemin:
        if (special()) {
          etat = Etat::Chemin;
          // A special path always begins a segment here, and a leading '/' or '\' is consumed.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.requete = "";
          etat = Etat::Requete;
        } else if (c == '#') {
          url.fragment = "";
          etat = Etat::Fragment;
        } else if (c != FIN) {
          etat = Etat::Chemin;
          if (c != '/') --p;
        }
        break;

      case Etat::Chemin: {
        const bool barre = c == '/' || (special() && c == '\\');
        if (c == FIN || barre || c == '?' || c == '#') {
          // Une lettre de lecteur lue comme hôte d'un fichier est restée
          // dans le tampon : elle commence le premier segment.
          if (!tampon.empty()) {
            segment.insert(0, vers_utf8(tampon));
            tampon.clear();
          }
          // ".." drops a segment. At the end, '?' or '#' it also adds an empty segment so the path
          // keeps its trailing '/'. Examples: "/a/b/.." gives "/a/", and "/a/b/../c" gives "/a/c".
          if (est_segment_point_point(segment)) {
            raccourcir(url);
            if (!barre) url.chemin.emplace_back();
          } else if (est_segment_point(segment) && !barre) {
            url.chemin.emplace_back();
          } else if (!est_segment_point(segment)) {
            // Only a leading drive letter in a file URL is rewritten. Example: "C|" becomes "C:".
            if (url.schema == "file" && url.chemin.empty() && est_lettre_de_lecteur(segment)) segment[1] = ':';
            url.chemin.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.requete = "";
            etat = Etat::Requete;
          } else if (c == '#') {
            url.fragment = "";
            etat = Etat::Fragment;
          }
        } else {
          // Le segment en cours est gardé déjà encodé (ASCII).
          encoder_pourcent(segment, cp, Ensemble::Chemin);
        }
        break;
      }

      case Etat::CheminOpaque:
        if (c == '?') {
          url.requete = "";
          etat = Etat::Requete;
        } else if (c == '#') {
          url.fragment = "";
          etat = Etat::Fragment;
        } else if (c == ' ') {
          // A space stays literal unless '?' or '#' follows it. Example: "a b" is kept, but "a ?q"
          // gives "a%20?q".
          const bool suivi = reste_commence_par(p, U'?') || reste_commence_par(p, U'#');
          url.chemin_opaque += suivi ? "%20" : " ";
        } else if (c != FIN) {
          // Only controls and non-ASCII are encoded in an opaque path.
          encoder_pourcent(url.chemin_opaque, cp, Ensemble::C0);
        }
        break;

      case Etat::Requete:
        if (c == '#') {
          url.fragment = "";
          etat = Etat::Fragment;
        } else if (c != FIN) {
          // Special schemes also encode '\'' in the query.
          encoder_pourcent(*url.requete, cp, special() ? Ensemble::RequeteSpeciale : Ensemble::Requete);
        }
        break;

      case Etat::Fragment:
        if (c != FIN) encoder_pourcent(*url.fragment, cp, Ensemble::Fragment);
        break;
    }
    // Le pointeur sur la fin de l'entrée termine l'analyse ; un état qui l'a
    // reculé la fait reprendre.
    if (p >= n) break;
  }
  // The fragment is written before this point; after a '#' nothing else is parsed.
  return vers_url(std::move(url));
}

}  // namespace plateforme::inline web
