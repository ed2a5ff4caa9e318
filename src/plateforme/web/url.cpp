// Analyseur d'adresses du standard URL du WHATWG : automate à états sur les
// points de code de l'entrée, en une passe (les seuls retours arrière sont
// ceux de l'automate lui-même, bornés par la longueur de l'entrée).
#include "plateforme/web/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "plateforme/texte/decoupage.hpp"

namespace plateforme {

namespace {

constexpr std::int32_t FIN = -1;

bool est_alpha(std::int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool est_chiffre(std::int32_t c) { return c >= '0' && c <= '9'; }
bool est_hexa(std::int32_t c) {
  return est_chiffre(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int valeur_hexa(std::int32_t c) {
  if (est_chiffre(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ensembles d'encodage-pourcent, du plus petit au plus large : chacun
// contient le précédent.
enum class Ensemble { C0, Fragment, Requete, RequeteSpeciale, Chemin, Utilisateur };

bool dans_ensemble(unsigned char o, Ensemble e) {
  if (o < 0x20 || o > 0x7E) return true;
  switch (e) {
    case Ensemble::C0:
      return false;
    case Ensemble::Fragment:
      return o == ' ' || o == '"' || o == '<' || o == '>' || o == '`';
    case Ensemble::Requete:
      return o == ' ' || o == '"' || o == '#' || o == '<' || o == '>';
    case Ensemble::RequeteSpeciale:
      return dans_ensemble(o, Ensemble::Requete) || o == '\'';
    case Ensemble::Chemin:
      return dans_ensemble(o, Ensemble::Requete) || o == '?' || o == '^' || o == '`' ||
             o == '{' || o == '}';
    case Ensemble::Utilisateur:
      return dans_ensemble(o, Ensemble::Chemin) || o == '/' || o == ':' || o == ';' ||
             o == '=' || o == '@' || (o >= '[' && o <= '^') || o == '|';
  }
  return true;
}

void ajouter_utf8(std::string& sortie, char32_t c) {
  if (c < 0x80) {
    sortie.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    sortie.push_back(static_cast<char>(0xC0 | (c >> 6)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    sortie.push_back(static_cast<char>(0xE0 | (c >> 12)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    sortie.push_back(static_cast<char>(0xF0 | (c >> 18)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void encoder_pourcent(std::string& sortie, char32_t c, Ensemble e) {
  static constexpr char HEXA[] = "0123456789ABCDEF";
  if (c < 0x80 && !dans_ensemble(static_cast<unsigned char>(c), e)) {
    sortie.push_back(static_cast<char>(c));
    return;
  }
  // Hors ASCII, chaque octet UTF-8 est dans tous les ensembles.
  char octets[4];
  std::size_t n = 0;
  if (c < 0x80) {
    octets[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    octets[n++] = static_cast<char>(0xC0 | (c >> 6));
    octets[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    octets[n++] = static_cast<char>(0xE0 | (c >> 12));
    octets[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    octets[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    octets[n++] = static_cast<char>(0xF0 | (c >> 18));
    octets[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    octets[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    octets[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto o = static_cast<unsigned char>(octets[i]);
    sortie.push_back('%');
    sortie.push_back(HEXA[o >> 4]);
    sortie.push_back(HEXA[o & 0xF]);
  }
}

std::string encoder_pourcent(std::u32string_view texte, Ensemble e) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (char32_t c : texte) encoder_pourcent(sortie, c, e);
  return sortie;
}

std::string vers_utf8(std::u32string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (char32_t c : texte) ajouter_utf8(sortie, c);
  return sortie;
}

std::string decoder_pourcent(std::string_view octets) {
  std::string sortie;
  sortie.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (octets[i] == '%' && i + 2 < octets.size() &&
        est_hexa(static_cast<unsigned char>(octets[i + 1])) &&
        est_hexa(static_cast<unsigned char>(octets[i + 2]))) {
      sortie.push_back(static_cast<char>(valeur_hexa(static_cast<unsigned char>(octets[i + 1])) * 16 +
                                         valeur_hexa(static_cast<unsigned char>(octets[i + 2]))));
      i += 2;
    } else {
      sortie.push_back(octets[i]);
    }
  }
  return sortie;
}

const std::array<std::pair<std::string_view, int>, 6> SCHEMAS_SPECIAUX{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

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
  return s.size() == 2 && est_alpha(static_cast<std::int32_t>(s[0])) && (s[1] == U':' || s[1] == U'|');
}
bool est_lettre_de_lecteur(std::string_view s) {
  return s.size() == 2 && est_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool est_lettre_de_lecteur_normalisee(std::string_view s) {
  return est_lettre_de_lecteur(s) && s[1] == ':';
}
bool commence_par_lettre_de_lecteur(std::u32string_view s) {
  if (s.size() < 2 || !est_lettre_de_lecteur(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscule(a[i]) != minuscule(b[i])) return false;
  return true;
}
bool est_segment_point(std::string_view s) { return s == "." || egal_sans_casse(s, "%2e"); }
bool est_segment_point_point(std::string_view s) {
  return s == ".." || egal_sans_casse(s, ".%2e") || egal_sans_casse(s, "%2e.") ||
         egal_sans_casse(s, "%2e%2e");
}

bool interdit_hote(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case U' ': case U'#': case U'/': case U':':
    case U'<': case U'>': case U'?': case U'@': case U'[': case U'\\': case U']': case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}
bool interdit_domaine(char32_t c) { return interdit_hote(c) || c <= 0x1F || c == U'%' || c == 0x7F; }

// --- Hôtes ---------------------------------------------------------------

// Nombre d'une partie IPv4 ; saturé bien au-delà de 2^32 pour rester exact
// sur les comparaisons sans déborder.
std::optional<std::uint64_t> nombre_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  std::uint64_t n = 0;
  constexpr std::uint64_t PLAFOND = std::uint64_t{1} << 40;
  for (char c : s) {
    int v;
    if (base == 16 && est_hexa(c)) {
      v = valeur_hexa(c);
    } else if (base == 10 && est_chiffre(c)) {
      v = c - '0';
    } else if (base == 8 && c >= '0' && c <= '7') {
      v = c - '0';
    } else {
      return std::nullopt;
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
    if (n > PLAFOND) n = PLAFOND;
  }
  return n;
}

bool finit_par_un_nombre(std::string_view hote) {
  auto parties = decouper(hote, '.');
  if (parties.back().empty()) {
    if (parties.size() == 1) return false;
    parties.pop_back();
  }
  std::string_view derniere = parties.back();
  if (!derniere.empty()) {
    bool chiffres = true;
    for (char c : derniere) chiffres = chiffres && est_chiffre(c);
    if (chiffres) return true;
  }
  if (derniere.size() >= 2 && derniere[0] == '0' && (derniere[1] == 'x' || derniere[1] == 'X')) {
    for (char c : derniere.substr(2))
      if (!est_hexa(c)) return false;
    return true;
  }
  return false;
}

Resultat<std::string> analyser_ipv4(std::string_view hote) {
  auto parties = decouper(hote, '.');
  if (parties.back().empty() && parties.size() > 1) parties.pop_back();
  if (parties.size() > 4) return echec("IPv4 : trop de parties");
  std::vector<std::uint64_t> nombres;
  for (auto partie : parties) {
    auto n = nombre_ipv4(partie);
    if (!n) return echec("IPv4 : partie illisible");
    nombres.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nombres.size(); ++i)
    if (nombres[i] > 255) return echec("IPv4 : partie hors limites");
  std::uint64_t limite = std::uint64_t{1} << (8 * (5 - nombres.size()));
  if (nombres.back() >= limite) return echec("IPv4 : dernière partie hors limites");
  std::uint64_t adresse = nombres.back();
  for (std::size_t i = 0; i + 1 < nombres.size(); ++i) adresse += nombres[i] << (8 * (3 - i));
  std::string texte;
  for (int i = 3; i >= 0; --i) {
    texte += std::to_string((adresse >> (8 * i)) & 0xFF);
    if (i > 0) texte.push_back('.');
  }
  return texte;
}

Resultat<std::string> analyser_ipv6(std::u32string_view entree) {
  std::array<std::uint16_t, 8> adresse{};
  int morceau = 0;
  int compression = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> std::int32_t {
    return i < entree.size() ? static_cast<std::int32_t>(entree[i]) : FIN;
  };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return echec("IPv6 : « : » initial isolé");
    p += 2;
    compression = ++morceau;
  }
  while (c(p) != FIN) {
    if (morceau == 8) return echec("IPv6 : trop de morceaux");
    if (c(p) == ':') {
      if (compression != -1) return echec("IPv6 : double compression");
      ++p;
      compression = ++morceau;
      continue;
    }
    unsigned valeur = 0;
    int longueur = 0;
    while (longueur < 4 && est_hexa(c(p))) {
      valeur = valeur * 16 + static_cast<unsigned>(valeur_hexa(c(p)));
      ++p;
      ++longueur;
    }
    if (c(p) == '.') {
      if (longueur == 0) return echec("IPv6 : IPv4 sans chiffre");
      p -= static_cast<std::size_t>(longueur);
      if (morceau > 6) return echec("IPv6 : IPv4 trop loin");
      int vus = 0;
      while (c(p) != FIN) {
        int valeur_ipv4 = -1;
        if (vus > 0) {
          if (c(p) == '.' && vus < 4) {
            ++p;
          } else {
            return echec("IPv6 : IPv4 illisible");
          }
        }
        if (!est_chiffre(c(p))) return echec("IPv6 : IPv4 illisible");
        while (est_chiffre(c(p))) {
          int n = c(p) - '0';
          if (valeur_ipv4 == -1) {
            valeur_ipv4 = n;
          } else if (valeur_ipv4 == 0) {
            return echec("IPv6 : IPv4 avec zéro de tête");
          } else {
            valeur_ipv4 = valeur_ipv4 * 10 + n;
          }
          if (valeur_ipv4 > 255) return echec("IPv6 : IPv4 hors limites");
          ++p;
        }
        adresse[static_cast<std::size_t>(morceau)] =
            static_cast<std::uint16_t>(adresse[static_cast<std::size_t>(morceau)] * 0x100 + valeur_ipv4);
        ++vus;
        if (vus == 2 || vus == 4) ++morceau;
      }
      if (vus != 4) return echec("IPv6 : IPv4 incomplète");
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == FIN) return echec("IPv6 : « : » final");
    } else if (c(p) != FIN) {
      return echec("IPv6 : caractère inattendu");
    }
    adresse[static_cast<std::size_t>(morceau)] = static_cast<std::uint16_t>(valeur);
    ++morceau;
  }
  if (compression != -1) {
    int echanges = morceau - compression;
    morceau = 7;
    while (morceau != 0 && echanges > 0) {
      std::swap(adresse[static_cast<std::size_t>(morceau)],
                adresse[static_cast<std::size_t>(compression + echanges - 1)]);
      --morceau;
      --echanges;
    }
  } else if (morceau != 8) {
    return echec("IPv6 : trop peu de morceaux");
  }

  // Sérialisation : la plus longue suite d'au moins deux zéros (la première
  // à égalité) devient « :: ».
  int debut_zeros = -1, longueur_zeros = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && adresse[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > longueur_zeros) {
      debut_zeros = i;
      longueur_zeros = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char HEXA[] = "0123456789abcdef";
  std::string texte = "[";
  bool ignorer = false;
  for (int i = 0; i < 8; ++i) {
    if (ignorer && adresse[static_cast<std::size_t>(i)] == 0) continue;
    ignorer = false;
    if (i == debut_zeros) {
      texte += (i == 0) ? "::" : ":";
      ignorer = true;
      continue;
    }
    unsigned v = adresse[static_cast<std::size_t>(i)];
    bool ecrit = false;
    for (int decalage = 12; decalage >= 0; decalage -= 4) {
      unsigned chiffre = (v >> decalage) & 0xF;
      if (chiffre != 0 || ecrit || decalage == 0) {
        texte.push_back(HEXA[chiffre]);
        ecrit = true;
      }
    }
    if (i != 7) texte.push_back(':');
  }
  texte.push_back(']');
  return texte;
}

// Décodeur UTF-8 du standard Encoding : chaque séquence fautive devient un
// U+FFFD (sous-partie maximale).
std::u32string decoder_utf8(std::string_view octets) {
  std::u32string sortie;
  sortie.reserve(octets.size());
  char32_t point = 0;
  int restants = 0;
  unsigned bas = 0x80, haut = 0xBF;
  for (std::size_t i = 0; i < octets.size();) {
    unsigned o = static_cast<unsigned char>(octets[i]);
    if (restants == 0) {
      ++i;
      if (o <= 0x7F) {
        sortie.push_back(o);
      } else if (o >= 0xC2 && o <= 0xDF) {
        restants = 1;
        point = o & 0x1F;
      } else if (o >= 0xE0 && o <= 0xEF) {
        if (o == 0xE0) bas = 0xA0;
        if (o == 0xED) haut = 0x9F;
        restants = 2;
        point = o & 0xF;
      } else if (o >= 0xF0 && o <= 0xF4) {
        if (o == 0xF0) bas = 0x90;
        if (o == 0xF4) haut = 0x8F;
        restants = 3;
        point = o & 0x7;
      } else {
        sortie.push_back(0xFFFD);
      }
      continue;
    }
    if (o < bas || o > haut) {
      // L'octet fautif est relu comme début d'une nouvelle séquence.
      point = 0;
      restants = 0;
      bas = 0x80;
      haut = 0xBF;
      sortie.push_back(0xFFFD);
      continue;
    }
    ++i;
    bas = 0x80;
    haut = 0xBF;
    point = (point << 6) | (o & 0x3F);
    if (--restants == 0) sortie.push_back(point);
  }
  if (restants != 0) sortie.push_back(0xFFFD);
  return sortie;
}

const UIDNA* idna(bool strict) {
  auto ouvrir = [](bool avec_std3) {
    UErrorCode code = U_ZERO_ERROR;
    uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                       UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (avec_std3) options |= UIDNA_USE_STD3_RULES;
    UIDNA* u = uidna_openUTS46(options, &code);
    if (U_FAILURE(code)) fatal("ICU doit fournir le traitement UTS #46");
    return u;
  };
  static const UIDNA* const souple = ouvrir(false);
  static const UIDNA* const stricte = ouvrir(true);
  return strict ? stricte : souple;
}

Resultat<std::string> analyser_hote_opaque(std::u32string_view entree) {
  for (char32_t c : entree)
    if (interdit_hote(c)) return echec("hôte opaque : caractère interdit");
  return encoder_pourcent(entree, Ensemble::C0);
}

}  // namespace

Resultat<std::string> domaine_vers_ascii(std::string_view domaine, bool strict) {
  // Chemin rapide : hors mode strict, un domaine tout en ASCII se réduit à
  // une mise en minuscules, étiquettes « xn-- » comprises (elles passent
  // telles quelles, sans être décodées).
  bool ascii = true;
  for (char c : domaine) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !strict) {
    std::string sortie(domaine);
    for (char& c : sortie) c = minuscule(c);
    if (sortie.empty()) return echec("domaine vide");
    return sortie;
  }
  // Les octets invalides deviennent U+FFFD, comme au décodage de l'hôte.
  std::string propre = vers_utf8(decoder_utf8(domaine));
  if (propre.size() > 0x7FFFFFFF) return echec("domaine trop long");
  std::string sortie(propre.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode code = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna(strict), propre.data(), static_cast<int32_t>(propre.size()),
                                     sortie.data(), static_cast<int32_t>(sortie.size()), &info, &code);
  if (code == U_BUFFER_OVERFLOW_ERROR) {
    sortie.assign(static_cast<std::size_t>(n), '\0');
    code = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna(strict), propre.data(), static_cast<int32_t>(propre.size()),
                               sortie.data(), n, &info, &code);
  }
  if (U_FAILURE(code)) return echec("domaine : échec ICU");
  uint32_t erreurs = info.errors;
  // Les traits d'union ne sont pas vérifiés ; longueurs et étiquettes vides
  // seulement en mode strict.
  erreurs &= ~static_cast<uint32_t>(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4);
  if (!strict)
    erreurs &= ~static_cast<uint32_t>(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  if (erreurs != 0) return echec("domaine : refusé par UTS #46");
  sortie.resize(static_cast<std::size_t>(n));
  if (sortie.empty()) return echec("domaine vide");
  return sortie;
}

namespace {

Resultat<std::string> analyser_hote(std::u32string_view entree, bool opaque) {
  if (!entree.empty() && entree.front() == U'[') {
    if (entree.back() != U']' || entree.size() < 2) return echec("IPv6 : « ] » manquant");
    return analyser_ipv6(entree.substr(1, entree.size() - 2));
  }
  if (opaque) return analyser_hote_opaque(entree);
  std::string domaine = vers_utf8(entree);
  if (domaine.find('%') != std::string::npos) domaine = vers_utf8(decoder_utf8(decoder_pourcent(domaine)));
  auto ascii = domaine_vers_ascii(domaine, false);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (interdit_domaine(static_cast<unsigned char>(c))) return echec("domaine : caractère interdit");
  if (finit_par_un_nombre(*ascii)) return analyser_ipv4(*ascii);
  return ascii;
}

}  // namespace

// --- Automate ------------------------------------------------------------

class AnalyseurUrl {
 public:
  struct Enregistrement {
    std::string schema;
    std::string utilisateur;
    std::string mot_de_passe;
    std::optional<std::string> hote;
    std::optional<std::uint16_t> port;
    std::vector<std::string> chemin;
    std::string chemin_opaque;
    bool opaque = false;
    std::optional<std::string> requete;
    std::optional<std::string> fragment;
  };

  static Enregistrement depuis(const Url& u) {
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

  static Url vers_url(Enregistrement&& e) {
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

  static Resultat<Url> analyser(std::string_view texte, const Url* base_url);

 private:
  enum class Etat {
    DebutSchema, Schema, SansSchema, SpecialRelatifOuAutorite, CheminOuAutorite, Relatif,
    BarreRelative, BarresAutoriteSpeciale, IgnorerBarresAutoriteSpeciale, Autorite, Hote,
    Port, Fichier, BarreFichier, HoteFichier, DebutChemin, Chemin, CheminOpaque, Requete,
    Fragment
  };

  static void raccourcir(Enregistrement& u) {
    if (u.schema == "file" && u.chemin.size() == 1 && est_lettre_de_lecteur_normalisee(u.chemin[0]))
      return;
    if (!u.chemin.empty()) u.chemin.pop_back();
  }
};

Resultat<Url> AnalyseurUrl::analyser(std::string_view texte, const Url* base_url) {
  std::u32string brut = decoder_utf8(texte);
  // Espaces et contrôles C0 en tête et en queue retirés, tabulations et fins
  // de ligne retirées partout.
  std::size_t debut = 0, fin = brut.size();
  while (debut < fin && brut[debut] <= 0x20) ++debut;
  while (fin > debut && brut[fin - 1] <= 0x20) --fin;
  std::u32string entree;
  entree.reserve(fin - debut);
  for (std::size_t i = debut; i < fin; ++i)
    if (brut[i] != 0x09 && brut[i] != 0x0A && brut[i] != 0x0D) entree.push_back(brut[i]);

  std::optional<Enregistrement> base_enr;
  if (base_url) base_enr = depuis(*base_url);
  const Enregistrement* base = base_enr ? &*base_enr : nullptr;

  Enregistrement url;
  Etat etat = Etat::DebutSchema;
  std::u32string tampon;
  std::string segment;
  bool arobase_vu = false, entre_crochets = false, mot_de_passe_vu = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(entree.size());
  // Le caractère spécial du schéma est consulté à chaque point de code :
  // il est recalculé seulement quand le schéma change.
  bool schema_special = false;
  auto fixer_schema = [&](std::string schema) {
    url.schema = std::move(schema);
    schema_special = est_special(url.schema);
  };
  auto special = [&] { return schema_special; };
  auto reste_commence_par = [&](std::ptrdiff_t p, char32_t x) {
    return p + 1 < n && entree[static_cast<std::size_t>(p + 1)] == x;
  };
  auto depuis_pointeur = [&](std::ptrdiff_t p) {
    return std::u32string_view(entree).substr(static_cast<std::size_t>(std::min(p, n)));
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const std::int32_t c = p < n ? static_cast<std::int32_t>(entree[static_cast<std::size_t>(p)]) : FIN;
    const char32_t cp = static_cast<char32_t>(c);
    switch (etat) {
      case Etat::DebutSchema:
        if (est_alpha(c)) {
          tampon.push_back(static_cast<char32_t>(minuscule(static_cast<char>(c))));
          etat = Etat::Schema;
        } else {
          etat = Etat::SansSchema;
          --p;
        }
        break;

      case Etat::Schema:
        if (est_alpha(c) || est_chiffre(c) || c == '+' || c == '-' || c == '.') {
          tampon.push_back(static_cast<char32_t>(minuscule(static_cast<char>(c))));
        } else if (c == ':') {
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
            ++p;
          } else {
            url.opaque = true;
            etat = Etat::CheminOpaque;
          }
        } else {
          tampon.clear();
          etat = Etat::SansSchema;
          p = -1;
        }
        break;

      case Etat::SansSchema:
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
        fixer_schema(base->schema);
        if (c == '/' || (special() && c == '\\')) {
          etat = Etat::BarreRelative;
        } else {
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
          if (arobase_vu) tampon.insert(0, U"%40");
          arobase_vu = true;
          for (char32_t x : tampon) {
            if (x == U':' && !mot_de_passe_vu) {
              mot_de_passe_vu = true;
              continue;
            }
            encoder_pourcent(mot_de_passe_vu ? url.mot_de_passe : url.utilisateur, x, Ensemble::Utilisateur);
          }
          tampon.clear();
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (arobase_vu && tampon.empty()) return echec("hôte manquant après « @ »");
          p -= static_cast<std::ptrdiff_t>(tampon.size()) + 1;
          tampon.clear();
          etat = Etat::Hote;
        } else {
          tampon.push_back(cp);
        }
        break;

      case Etat::Hote:
        if (c == ':' && !entre_crochets) {
          if (tampon.empty()) return echec("hôte manquant");
          auto hote = analyser_hote(tampon, !special());
          if (!hote) return std::unexpected(std::move(hote.error()));
          url.hote = std::move(*hote);
          tampon.clear();
          etat = Etat::Port;
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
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
        if (est_chiffre(c)) {
          tampon.push_back(cp);
        } else if (c == FIN || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!tampon.empty()) {
            std::uint32_t port = 0;
            for (char32_t x : tampon) {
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
          return echec("port illisible");
        }
        break;

      case Etat::Fichier:
        fixer_schema("file");
        url.hote = "";
        if (c == '/' || c == '\\') {
          etat = Etat::BarreFichier;
        } else if (base && base->schema == "file") {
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
          if (est_segment_point_point(segment)) {
            raccourcir(url);
            if (!barre) url.chemin.emplace_back();
          } else if (est_segment_point(segment) && !barre) {
            url.chemin.emplace_back();
          } else if (!est_segment_point(segment)) {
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
          const bool suivi = reste_commence_par(p, U'?') || reste_commence_par(p, U'#');
          url.chemin_opaque += suivi ? "%20" : " ";
        } else if (c != FIN) {
          encoder_pourcent(url.chemin_opaque, cp, Ensemble::C0);
        }
        break;

      case Etat::Requete:
        if (c == '#') {
          url.fragment = "";
          etat = Etat::Fragment;
        } else if (c != FIN) {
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
  return vers_url(std::move(url));
}

// --- Url -----------------------------------------------------------------

Resultat<Url> Url::analyser(std::string_view entree, const Url* base) {
  return AnalyseurUrl::analyser(entree, base);
}

Resultat<Url> Url::joindre(std::string_view relatif) const { return AnalyseurUrl::analyser(relatif, this); }

void Url::serialiser() {
  href_ = schema_;
  href_.push_back(':');
  if (hote_) {
    href_ += "//";
    if (!utilisateur_.empty() || !mot_de_passe_.empty()) {
      href_ += utilisateur_;
      if (!mot_de_passe_.empty()) {
        href_.push_back(':');
        href_ += mot_de_passe_;
      }
      href_.push_back('@');
    }
    href_ += *hote_;
    if (port_) {
      href_.push_back(':');
      href_ += std::to_string(*port_);
    }
  } else if (!chemin_opaque_ && chemin_.size() > 1 && chemin_[0] == '/' && chemin_[1] == '/') {
    // Sans hôte, un chemin commençant par un segment vide se relirait comme
    // une autorité.
    href_ += "/.";
  }
  href_ += chemin_;
  if (requete_) {
    href_.push_back('?');
    href_ += *requete_;
  }
  if (fragment_) {
    href_.push_back('#');
    href_ += *fragment_;
  }
}

std::string Url::schema() const { return schema_; }
std::optional<std::string> Url::hote() const { return hote_; }
std::optional<std::uint16_t> Url::port() const { return port_; }

std::string Url::protocol() const { return schema_ + ":"; }
std::string Url::username() const { return utilisateur_; }
std::string Url::password() const { return mot_de_passe_; }
std::string Url::host() const {
  if (!hote_) return "";
  if (!port_) return *hote_;
  return *hote_ + ":" + std::to_string(*port_);
}
std::string Url::hostname() const { return hote_.value_or(""); }
std::string Url::port_texte() const { return port_ ? std::to_string(*port_) : ""; }
std::string Url::pathname() const { return chemin_; }
std::string Url::search() const { return (!requete_ || requete_->empty()) ? "" : "?" + *requete_; }
std::string Url::hash() const { return (!fragment_ || fragment_->empty()) ? "" : "#" + *fragment_; }

std::string Url::origin() const {
  if (schema_ == "blob") {
    // L'origine d'un blob est celle de l'adresse qu'il enveloppe, quand elle
    // est en http(s).
    auto interieure = Url::analyser(chemin_);
    if (interieure && (interieure->schema_ == "http" || interieure->schema_ == "https"))
      return interieure->origin();
    return "null";
  }
  if (schema_ == "ftp" || schema_ == "http" || schema_ == "https" || schema_ == "ws" || schema_ == "wss")
    return schema_ + "://" + host();
  return "null";
}

}  // namespace plateforme
