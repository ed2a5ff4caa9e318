// Décodage selon le standard Encoding. UTF-8, UTF-16, "replacement" et
// x-user-defined sont écrits ici (quelques lignes, exactement comme le
// standard) ; les encodages hérités passent par les convertisseurs d'ICU.
#include "plateforme/web/encodage.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"
#include "plateforme/texte/utf8.hpp"

namespace plateforme::inline web::encodage {
namespace {

// Maps one label to the canonical name of its encoding.
struct Paire {
  std::string_view etiquette;
  std::string_view nom;
};

// encodage_pour_etiquette runs lower_bound with a plain string comparison on lowercased labels.
// The included entries must therefore be lowercase and sorted by etiquette.
constexpr Paire ETIQUETTES[] = {
#include "plateforme/web/etiquettes_encodage.inc"
};

constexpr std::string_view BLANCS_ASCII = "\t\n\f\r ";

// Reads the bytes as 16-bit units and writes UTF-8. A high surrogate waits in haut until the next
// unit arrives.
std::string decoder_utf16(std::string_view o, bool grand_boutiste) {
  std::string s;
  s.reserve(o.size());
  std::optional<char16_t> haut;
  std::size_t i = 0;
  for (; i + 1 < o.size(); i += 2) {
    auto a = static_cast<std::uint8_t>(o[i]);
    auto b = static_cast<std::uint8_t>(o[i + 1]);
    // Example: the bytes 00 41 give U+0041 big-endian and U+4100 little-endian.
    char16_t u = grand_boutiste ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    if (haut) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        ajouter_utf8(s, 0x10000 + ((static_cast<char32_t>(*haut) - 0xD800) << 10) + (u - 0xDC00));
        haut.reset();
        continue;
      }
      // An unpaired high surrogate yields one U+FFFD, and the current unit is then decoded
      // normally.
      ajouter_utf8(s, REMPLACEMENT);
      haut.reset();
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      haut = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate without a high one also becomes U+FFFD.
      ajouter_utf8(s, REMPLACEMENT);
    } else {
      ajouter_utf8(s, u);
    }
  }
  // Fin du flux : moitié de substitut ou octet isolé en suspens.
  if (haut || i < o.size()) ajouter_utf8(s, REMPLACEMENT);
  return s;
}

// Bytes 0x80–0xFF map to U+F780–U+F7FF. Example: 0x80 gives U+F780 and 0xFF gives U+F7FF.
std::string decoder_x_user_defined(std::string_view o) {
  std::string s;
  for (char c : o) {
    auto b = static_cast<std::uint8_t>(c);
    ajouter_utf8(s, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return s;
}

// Nom du convertisseur ICU le plus proche de chaque encodage hérité.
std::string_view convertisseur_icu(std::string_view nom) {
  // The table is searched linearly. An unlisted name returns an empty view, and decoder then falls
  // back to UTF-8.
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"ibm866", "ibm-866_P100-1995"},
      {"iso-8859-2", "ISO-8859-2"},
      {"iso-8859-3", "ISO-8859-3"},
      {"iso-8859-4", "ISO-8859-4"},
      {"iso-8859-5", "ISO-8859-5"},
      {"iso-8859-6", "ISO-8859-6"},
      {"iso-8859-7", "ISO-8859-7"},
      {"iso-8859-8", "ISO-8859-8"},
      {"iso-8859-8-i", "ISO-8859-8"},
      {"iso-8859-10", "ISO-8859-10"},
      {"iso-8859-13", "ISO-8859-13"},
      {"iso-8859-14", "ISO-8859-14"},
      {"iso-8859-15", "ISO-8859-15"},
      {"iso-8859-16", "ISO-8859-16"},
      {"koi8-r", "KOI8-R"},
      {"koi8-u", "KOI8-U"},
      {"macintosh", "macintosh"},
      {"windows-874", "windows-874-2000"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"gbk", "GB18030"},  // le standard décode gbk comme gb18030
      {"gb18030", "GB18030"},
      {"big5", "Big5-HKSCS"},
      {"euc-jp", "EUC-JP"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"shift_jis", "windows-31j"},
      {"euc-kr", "windows-949"},
  };
  for (auto [n, icu] : TABLE) {
    if (n == nom) return icu;
  }
  return {};
}

// Toute séquence refusée par ICU devient un seul U+FFFD (le rappel par défaut
// mettrait U+001A pour certains jeux d'un octet).
void rappel_remplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason raison, UErrorCode* err) {
  if (raison > UCNV_IRREGULAR) return;  // reset, close, clone : rien à faire
  static constexpr UChar FFFD = 0xFFFD;
  *err = U_ZERO_ERROR;
  // err is reset and one U+FFFD is written, so the conversion goes on after the bad input.
  ucnv_cbToUWriteUChars(args, &FFFD, 1, 0, err);
}

std::optional<std::string> decoder_icu(std::string_view o, std::string_view nom_icu) {
  UErrorCode err = U_ZERO_ERROR;
  std::string nom(nom_icu);
  // The converter is closed on every return path.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(nom.c_str(), &err), &ucnv_close);
  if (U_FAILURE(err) || !conv) return std::nullopt;
  ucnv_setToUCallBack(conv.get(), rappel_remplacement, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  std::string s;
  // The buffer holds at least 1024 units, or about two per input byte. If that is still too small,
  // U_BUFFER_OVERFLOW_ERROR makes the loop convert the rest.
  std::vector<UChar> tampon(std::max<std::size_t>(1024, o.size() * 2 + 16));
  const char* src = o.data();
  const char* fin = o.data() + o.size();
  for (;;) {
    UChar* dest = tampon.data();
    err = U_ZERO_ERROR;
    // flush is true because the whole input is one final chunk. A truncated trailing sequence
    // therefore reaches the callback.
    ucnv_toUnicode(conv.get(), &dest, tampon.data() + tampon.size(), &src, fin, nullptr, true, &err);
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
    // UTF-16 d'ICU vers UTF-8, sans substitution à faire : ICU ne produit
    // pas de substitut isolé.
    int32_t longueur = 0;
    UErrorCode e2 = U_ZERO_ERROR;
    const auto n = static_cast<int32_t>(dest - tampon.data());
    // The first call, with a null destination, only measures the UTF-8 length. The second call
    // fills the string.
    u_strToUTF8WithSub(nullptr, 0, &longueur, tampon.data(), n, 0xFFFD, nullptr, &e2);
    std::string morceau(static_cast<std::size_t>(longueur), '\0');
    e2 = U_ZERO_ERROR;
    u_strToUTF8WithSub(morceau.data(), longueur, nullptr, tampon.data(), n, 0xFFFD, nullptr, &e2);
    s += morceau;
    // ICU advances src, so each pass after an overflow picks up where the last one stopped.
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return s;
}

// windows-1252, l'encodage des étiquettes latin1 : table de 256 points de code
// tirée d'ICU une fois. Les cinq octets que Microsoft laisse vides valent,
// dans le standard, les contrôles C1 de même valeur (ICU les refuserait).
std::string decoder_windows_1252(std::string_view o) {
  // The table is built once, on the first call. Each byte is decoded alone by ICU, and its first
  // code point is kept; U+FFFD is used if ICU fails or yields nothing.
  static const std::array<char32_t, 256> TABLE = [] {
    std::array<char32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      const char octet = static_cast<char>(b);
      const auto texte = decoder_icu(std::string_view(&octet, 1), "windows-1252");
      char32_t c = REMPLACEMENT;
      if (texte && !texte->empty()) {
        c = lire_point_de_code(*texte).valeur;
      }
      t[b] = c;
    }
    for (unsigned b : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du}) t[b] = b;
    return t;
  }();
  std::string s;
  s.reserve(o.size());
  for (char c : o) ajouter_utf8(s, TABLE[static_cast<std::uint8_t>(c)]);
  return s;
}

}  // namespace

std::optional<std::string_view> encodage_pour_etiquette(std::string_view e) {
  // Example: " UTF-8 " is looked up as "utf-8", and only an exact match is accepted.
  e = rogner(e, BLANCS_ASCII);
  std::string bas(e.size(), '\0');
  std::transform(e.begin(), e.end(), bas.begin(), minuscule_ascii);
  const auto* const it = std::lower_bound(std::begin(ETIQUETTES), std::end(ETIQUETTES), bas,
                                          [](const Paire& p, const std::string& v) { return p.etiquette < v; });
  // lower_bound stops at the first label not below bas, so an unknown label either lands on
  // another label or runs off the end.
  if (it == std::end(ETIQUETTES) || it->etiquette != bas) return std::nullopt;
  return it->nom;
}

namespace {

constexpr std::string_view BLANCS_HTTP = " \t\n\r";
constexpr bool blanc_http(char c) { return BLANCS_HTTP.find(c) != std::string_view::npos; }

constexpr bool jeton(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is not a token, so "/html" and "text/" are both rejected.
bool que_des_jetons(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), jeton); }

}  // namespace

// Analyse d'un type MIME (WHATWG MIME Sniffing), réduite à ce qu'il faut pour
// trouver charset : type/sous-type valides, premier paramètre charset gardé.
std::optional<std::string> charset_de_type(std::string_view type_contenu) {
  std::string_view v = type_contenu;
  for (char c : v) {
    const auto b = static_cast<std::uint8_t>(c);
    // A single byte outside tab and 0x20–0x7E, including any non-ASCII byte, rejects the whole
    // value.
    if (!(c == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
  }
  v = rogner(v, BLANCS_HTTP);
  const auto barre = v.find('/');
  if (barre == std::string_view::npos || !que_des_jetons(v.substr(0, barre))) return std::nullopt;
  std::size_t pos = barre + 1;
  auto pv = v.find(';', pos);
  // Example: in "text/html ; charset=utf-8", the subtype "html " is cut at ';' and its trailing
  // space is trimmed.
  std::string_view sous_type = v.substr(pos, pv == std::string_view::npos ? std::string_view::npos : pv - pos);
  sous_type = rogner_fin(sous_type, BLANCS_HTTP);
  if (!que_des_jetons(sous_type)) return std::nullopt;
  // Without a parameter section there can be no charset.
  if (pv == std::string_view::npos) return std::nullopt;
  pos = pv + 1;
  while (pos < v.size()) {
    while (pos < v.size() && blanc_http(v[pos])) ++pos;
    std::size_t d = pos;
    while (pos < v.size() && v[pos] != ';' && v[pos] != '=') ++pos;
    std::string nom(v.substr(d, pos - d));
    std::transform(nom.begin(), nom.end(), nom.begin(), minuscule_ascii);
    // A parameter with no '=' is skipped.
    if (pos < v.size() && v[pos] == ';') {
      ++pos;
      continue;
    }
    // A name at the very end with no '=' ends the scan.
    if (pos >= v.size()) break;
    ++pos;  // '='
    std::string valeur;
    if (pos < v.size() && v[pos] == '"') {
      ++pos;
      while (pos < v.size() && v[pos] != '"') {
        // A backslash takes the next character literally. Example: "a\"b" gives a"b. An unclosed
        // quote runs to the end.
        if (v[pos] == '\\' && pos + 1 < v.size()) ++pos;
        valeur += v[pos++];
      }
      // Le reste jusqu'au ';' suivant est ignoré.
      while (pos < v.size() && v[pos] != ';') ++pos;
    } else {
      d = pos;
      while (pos < v.size() && v[pos] != ';') ++pos;
      const std::string_view brut = rogner_fin(v.substr(d, pos - d), BLANCS_HTTP);
      // An empty unquoted value is skipped. The ++pos passes its ';'.
      if (brut.empty()) {
        ++pos;
        continue;
      }
      valeur = brut;
    }
    // Steps over the ';' that ends this parameter.
    ++pos;
    // Valeurs limitées aux points de code d'une chaîne entre guillemets :
    // tabulation, 0x20-0x7E (déjà garanti plus haut).
    if (nom == "charset" && que_des_jetons(nom)) return valeur;
  }
  return std::nullopt;
}

std::string decoder(std::string_view o, std::string_view encodage) {
  // A byte order mark overrides the encoding argument and is removed before decoding.
  if (o.starts_with("\xEF\xBB\xBF")) return utf8_rendu_valide(o.substr(3));
  if (o.starts_with("\xFE\xFF")) return decoder_utf16(o.substr(2), true);
  if (o.starts_with("\xFF\xFE")) return decoder_utf16(o.substr(2), false);
  if (encodage == "utf-16be") return decoder_utf16(o, true);
  if (encodage == "utf-16le") return decoder_utf16(o, false);
  // Any non-empty input becomes exactly one U+FFFD; empty input stays empty.
  if (encodage == "replacement") return o.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encodage == "x-user-defined") return decoder_x_user_defined(o);
  if (encodage == "windows-1252") return decoder_windows_1252(o);
  // If the name is not in the ICU table, or ICU fails, decoding falls back to UTF-8 with
  // replacement.
  if (auto icu = convertisseur_icu(encodage); !icu.empty()) {
    if (auto s = decoder_icu(o, icu)) return *s;
  }
  return utf8_rendu_valide(o);
}

}  // namespace plateforme::inline web::encodage
