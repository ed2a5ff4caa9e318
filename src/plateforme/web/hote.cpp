// Hôte d'une adresse selon le standard URL : IPv6 entre crochets, IPv4
// sous toutes ses formes numériques, domaine passé par UTS #46 (ICU), hôte
// opaque des schémas non spéciaux.
#include "plateforme/web/hote.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/decoupage.hpp"
#include "plateforme/texte/pourcent.hpp"
#include "plateforme/texte/utf8.hpp"

namespace plateforme::inline web {

namespace {

// Sentinel that the look-ahead lambda in analyser_ipv6 returns past the end of input; being
// negative, it cannot equal any code point held in the input.
constexpr std::int32_t FIN = -1;

// The host code points that no host may contain; opaque hosts are checked against exactly this
// set.
bool interdit_hote(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}
// Domains also refuse every C0 control, '%' and DEL; this runs on the ASCII form that IDNA
// produced (see analyser_hote).
bool interdit_domaine(char32_t c) { return interdit_hote(c) || c <= 0x1F || c == U'%' || c == 0x7F; }

// --- Hôtes ---------------------------------------------------------------

// Nombre d'une partie IPv4 ; saturé bien au-delà de 2^32 pour rester exact
// sur les comparaisons sans déborder.
std::optional<std::uint64_t> nombre_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  // "0x"/"0X" selects base 16, and a leading zero followed by more characters selects base 8, so
  // "010" gives 8 while "0" alone stays decimal 0. A bare "0x" leaves s empty, the loop never
  // runs, and the part reads as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  std::uint64_t n = 0;
  // Once n is capped at 2^40, the next step is at most 2^40*16+15, well inside 64 bits. The capped
  // value still exceeds every IPv4 limit (at most 2^32), so oversized parts are still rejected.
  constexpr std::uint64_t PLAFOND = std::uint64_t{1} << 40;
  for (char c : s) {
    int v;
    if (base == 16 && est_hexa_ascii(c)) {
      v = valeur_hexa(c);
    } else if (base == 10 && est_chiffre_ascii(c)) {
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

// Decides whether a domain must be read as IPv4: its last label, after dropping one empty label
// left by a final dot, is all decimal digits or "0x" plus hex digits. "example.123." splits into
// example, 123 and "", the empty one is dropped, and "123" answers true.
bool finit_par_un_nombre(std::string_view hote) {
  auto parties = decouper(hote, '.');
  if (parties.back().empty()) {
    // A host that is a single empty label is not numeric.
    if (parties.size() == 1) return false;
    parties.pop_back();
  }
  std::string_view derniere = parties.back();
  if (!derniere.empty()) {
    bool chiffres = true;
    for (char c : derniere) chiffres = chiffres && est_chiffre_ascii(c);
    if (chiffres) return true;
  }
  if (derniere.size() >= 2 && derniere[0] == '0' && (derniere[1] == 'x' || derniere[1] == 'X')) {
    for (char c : derniere.substr(2))
      if (!est_hexa_ascii(c)) return false;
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
    // An empty inner part, as in "1..2", fails here because nombre_ipv4 rejects empty text.
    if (!n) return echec("IPv4 : partie illisible");
    nombres.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nombres.size(); ++i)
    if (nombres[i] > 255) return echec("IPv4 : partie hors limites");
  // The bound is 256^(5 - count): 2^32 for a single part and 256 for four parts.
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

// Fills eight 16-bit pieces. compression remembers the piece index where "::" occurred, and the
// pieces written after it are moved to the end afterwards.
Resultat<std::string> analyser_ipv6(std::u32string_view entree) {
  std::array<std::uint16_t, 8> adresse{};
  int morceau = 0;
  int compression = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> std::int32_t {
    return i < entree.size() ? static_cast<std::int32_t>(entree[i]) : FIN;
  };
  // A leading ':' must start "::". Both colons are consumed and piece 0 stays zero inside the
  // compressed run.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return echec("IPv6 : « : » initial isolé");
    p += 2;
    compression = ++morceau;
  }
  while (c(p) != FIN) {
    if (morceau == 8) return echec("IPv6 : trop de morceaux");
    // At the start of a piece, a colon can only be the second colon of "::"; the first one was
    // consumed after the preceding piece.
    if (c(p) == ':') {
      if (compression != -1) return echec("IPv6 : double compression");
      ++p;
      compression = ++morceau;
      continue;
    }
    unsigned valeur = 0;
    int longueur = 0;
    // At most four hex digits; a fifth digit reaches the "unexpected character" branch.
    while (longueur < 4 && est_hexa_ascii(c(p))) {
      valeur = valeur * 16 + static_cast<unsigned>(valeur_hexa(c(p)));
      ++p;
      ++longueur;
    }
    // A dotted IPv4 tail: the digits just read as hex are re-read as decimal. It needs two free
    // pieces, so morceau may be at most 6. Each byte is at most 255, "0" is allowed but "01" is
    // not, and two bytes fill one piece.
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
        if (!est_chiffre_ascii(c(p))) return echec("IPv6 : IPv4 illisible");
        while (est_chiffre_ascii(c(p))) {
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
      // A trailing single colon such as "1:" is refused; "1::" still passes because the next turn
      // sees the second colon.
      if (c(p) == FIN) return echec("IPv6 : « : » final");
    } else if (c(p) != FIN) {
      return echec("IPv6 : caractère inattendu");
    }
    adresse[static_cast<std::size_t>(morceau)] = static_cast<std::uint16_t>(valeur);
    ++morceau;
  }
  // Moves the pieces written after "::" to the end. For "1::2", piece 0 is 1, compression is 2 and
  // piece 2 is 2; one swap takes piece 2 to slot 7, giving 1,0,0,0,0,0,0,2.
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
    // Jumps past a run of zeros, or moves by one over a non-zero piece.
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char HEXA[] = "0123456789abcdef";
  std::string texte = "[";
  bool ignorer = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the chosen run. The run is maximal, so the first non-zero piece ends the
    // skipping.
    if (ignorer && adresse[static_cast<std::size_t>(i)] == 0) continue;
    ignorer = false;
    if (i == debut_zeros) {
      // Index 0 needs "::" because no earlier piece wrote a separator; elsewhere the ':' written
      // after the previous piece completes the pair. 1,0,…,0 thus prints as "[1::]".
      texte += (i == 0) ? "::" : ":";
      ignorer = true;
      continue;
    }
    unsigned v = adresse[static_cast<std::size_t>(i)];
    bool ecrit = false;
    // Hex without leading zeros, with at least one digit thanks to the decalage == 0 case.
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

// Both UTS #46 handles are opened once on first use, as function-local statics, and are shared
// afterwards; strict mode adds the STD3 rules. If ICU cannot open them, fatal is called.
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

// '%' is not forbidden here, so existing escapes pass through; the C0 set then percent-encodes
// what remains.
Resultat<std::string> analyser_hote_opaque(std::u32string_view entree) {
  for (char32_t c : entree)
    if (interdit_hote(c)) return echec("hôte opaque : caractère interdit");
  return encoder_pourcent(entree, EnsemblePourcent::C0);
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
    for (char& c : sortie) c = minuscule_ascii(c);
    if (sortie.empty()) return echec("domaine vide");
    return sortie;
  }
  // Les octets invalides deviennent U+FFFD, comme au décodage de l'hôte.
  std::string propre = vers_utf8(decoder_utf8(domaine));
  // ICU takes int32_t lengths.
  if (propre.size() > 0x7FFFFFFF) return echec("domaine trop long");
  // This guess usually suffices. Otherwise ICU reports the required length in n, and the call is
  // repeated with exactly n bytes after resetting code and info, which ICU both reads and writes.
  std::string sortie(propre.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode code = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna(strict), propre.data(), static_cast<int32_t>(propre.size()),
                                     sortie.data(), static_cast<int32_t>(sortie.size()), &info, &code);
  if (code == U_BUFFER_OVERFLOW_ERROR) {
    sortie.assign(static_cast<std::size_t>(n), '\0');
    code = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna(strict), propre.data(), static_cast<int32_t>(propre.size()), sortie.data(), n,
                               &info, &code);
  }
  if (U_FAILURE(code)) return echec("domaine : échec ICU");
  uint32_t erreurs = info.errors;
  // Les traits d'union ne sont pas vérifiés ; longueurs et étiquettes vides
  // seulement en mode strict.
  erreurs &=
      ~static_cast<uint32_t>(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
  if (!strict)
    erreurs &= ~static_cast<uint32_t>(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  if (erreurs != 0) return echec("domaine : refusé par UTS #46");
  // Trims the buffer down to the n bytes ICU wrote.
  sortie.resize(static_cast<std::size_t>(n));
  if (sortie.empty()) return echec("domaine vide");
  return sortie;
}

Resultat<std::string> analyser_hote(std::u32string_view entree, bool opaque) {
  if (!entree.empty() && entree.front() == U'[') {
    // A lone "[" also fails here, since its last character is not ']'.
    if (entree.back() != U']' || entree.size() < 2) return echec("IPv6 : « ] » manquant");
    return analyser_ipv6(entree.substr(1, entree.size() - 2));
  }
  // Opaque hosts skip percent-decoding and IDNA.
  if (opaque) return analyser_hote_opaque(entree);
  std::string domaine = vers_utf8(entree);
  // Percent-decoding can produce invalid UTF-8, which is repaired the same way before IDNA.
  if (domaine.find('%') != std::string::npos) domaine = vers_utf8(decoder_utf8(decoder_pourcent(domaine)));
  auto ascii = domaine_vers_ascii(domaine, false);
  if (!ascii) return ascii;
  // Casting through unsigned char maps each byte to a code point between 0 and 255.
  for (char c : *ascii)
    if (interdit_domaine(static_cast<unsigned char>(c))) return echec("domaine : caractère interdit");
  // A numeric last label commits the host to IPv4, so "example.0x1" fails on "example" instead of
  // staying a domain.
  if (finit_par_un_nombre(*ascii)) return analyser_ipv4(*ascii);
  return ascii;
}

}  // namespace plateforme::inline web
