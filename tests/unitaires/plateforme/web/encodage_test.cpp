// Décodage des corps selon le standard Encoding.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "plateforme/web/encodage.hpp"
#include "plateforme/web/http.hpp"

namespace enc = plateforme::encodage;
using plateforme::http::decoder_corps;

// Every label in the reference table must map to its encoding's name. It must also do so when
// uppercased and wrapped in ASCII tab, newline, form feed, carriage return and space. The count
// check catches a table that parsed but held almost nothing.
TEST(Encodage, ChaqueEtiquetteDeLaReferenceDonneSonEncodage) {
  std::ifstream f(ORNIQ_REFERENCE "/encodage/encodings.json");
  ASSERT_TRUE(f) << "table des étiquettes introuvable";
  const auto table = nlohmann::json::parse(f);
  int vues = 0;
  for (const auto& groupe : table) {
    for (const auto& e : groupe["encodings"]) {
      const auto nom = e["name"].get<std::string>();
      for (const auto& etiquette : e["labels"]) {
        const auto l = etiquette.get<std::string>();
        EXPECT_EQ(enc::encodage_pour_etiquette(l), nom) << l;
        // Casse ASCII et blancs ASCII autour ignorés.
        std::string haut = l;
        for (char& c : haut) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        EXPECT_EQ(enc::encodage_pour_etiquette(" \t" + haut + "\n\f\r"), nom) << haut;
        ++vues;
      }
    }
  }
  EXPECT_GT(vues, 200);
}

// Unknown labels give nullopt. The cases are a near miss, extra text after a space, a leading
// non-ASCII sequence, and a trailing vertical tab, which is not among the trimmed whitespace.
TEST(Encodage, EtiquettesInconnues) {
  for (const char* l : {"", "utf-9", "latin-1", "utf8 x", "\xC2\xA0utf-8", "unicode", "iso-8859-1\v"}) {
    EXPECT_EQ(enc::encodage_pour_etiquette(l), std::nullopt) << l;
  }
}

// The first charset parameter wins, matched without regard to case, even when a later one repeats
// it. Quoted values lose their quotes and backslash escapes. An empty unquoted value is skipped in
// favour of the next charset, while an empty quoted one is returned as the empty string. The whole
// type must be valid, with a type and a non-empty subtype, no inner space and only visible ASCII,
// or nothing is returned.
TEST(Encodage, CharsetDuTypeMime) {
  struct Cas {
    std::string type;
    std::optional<std::string> charset;
  };
  const Cas cas[] = {
      {"application/json; charset=ISO-8859-1", "ISO-8859-1"},
      {"  text/plain ;charset=\"utf-16le\"  ", "utf-16le"},
      {"text/plain; CHARSET=\"a\\\"b\"; x=y", "a\"b"},
      {"text/plain; foo=bar; charset=latin1; charset=utf-8", "latin1"},
      {"text/plain; charset=; charset=koi8-r", "koi8-r"},
      {"text/plain; charset=\"\"", ""},
      {"text/plain;charset", std::nullopt},
      {"text/plain", std::nullopt},
      {"", std::nullopt},
      {"charset=latin1", std::nullopt},         // pas de type/sous-type
      {"text/; charset=latin1", std::nullopt},  // sous-type vide
      {"te xt/plain; charset=latin1", std::nullopt},
      {"text/plain; charset=latin1\x01", std::nullopt},  // pas de l'ASCII visible
      {"text/plain; charset=\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(enc::charset_de_type(c.type), c.charset) << c.type;
}

// With no charset, or one that is not recognised, the body is read as UTF-8. Each maximal invalid
// sequence becomes one replacement character. A truncated sequence at the end therefore gives one,
// while an encoded surrogate gives one per byte.
TEST(Encodage, Utf8ParDefautEtRemplacementDesOctetsInvalides) {
  struct Cas {
    std::string octets, texte;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Cas cas[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},  // séquence tronquée en fin : un seul U+FFFD
      {"\xE2\x82"
       "a",
       R + "a"},
      {"\xED\xA0\x80", R + R + R},          // substitut encodé : refusé octet par octet
      {"\xF4\x90\x80\x80", R + R + R + R},  // au-delà de U+10FFFF
      {"\xC0\xAF", R + R},                  // forme trop longue
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(decoder_corps(c.octets, ""), c.texte);
    EXPECT_EQ(decoder_corps(c.octets, "text/plain; charset=nimporte"), c.texte);
  }
}

TEST(Encodage, LeBomLEmporteEtDisparait) {
  const std::string json = "{\"a\":\"\xC3\xA9\"}";
  // Each UTF-16 string is 20 bytes: a two-byte mark plus nine two-byte units. The length is given
  // explicitly because the text contains NUL bytes.
  const std::string u16le("\xFF\xFE{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}\0", 20);
  const std::string u16be("\xFE\xFF\0{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}", 20);
  EXPECT_EQ(decoder_corps(u16le, "application/json; charset=iso-8859-1"), json);
  EXPECT_EQ(decoder_corps(u16be, "application/json; charset=utf-8"), json);
  EXPECT_EQ(decoder_corps("\xEF\xBB\xBF" + json, "application/json; charset=utf-16le"), json);
  // Sans BOM, l'étiquette utf-16le s'applique.
  EXPECT_EQ(decoder_corps(u16le.substr(2), "application/json; charset=utf-16"), json);
  // Seul le début compte ; un BOM plus loin est du texte.
  EXPECT_EQ(decoder_corps("a\xEF\xBB\xBF", ""), "a\xEF\xBB\xBF");
}

// A valid four-byte pair decodes as one character. A unit that cannot stand alone, or an odd final
// byte, gives one replacement each. When a pair is broken, the unit that broke it is still
// decoded.
TEST(Encodage, Utf16Invalide) {
  const std::string R = "\xEF\xBF\xBD";
  EXPECT_EQ(enc::decoder(std::string("\x3D\xD8\x00\xDE", 4), "utf-16le"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(enc::decoder(std::string("\x3D\xD8"
                                     "a\0",
                                     4),
                         "utf-16le"),
            R + "a");
  EXPECT_EQ(enc::decoder(std::string("\x00\xDE", 2), "utf-16le"), R);
  EXPECT_EQ(enc::decoder(std::string("a\0b", 3), "utf-16le"), "a" + R);
  EXPECT_EQ(enc::decoder(std::string("\x3D\xD8", 2), "utf-16le"), R);
}

TEST(Encodage, EncodagesHerites) {
  // latin1 et ses alias désignent windows-1252 : 0x80 est l'euro, et les cinq
  // trous de Microsoft restent des contrôles C1.
  EXPECT_EQ(decoder_corps("caf\xE9 \x80", "text/plain; charset=ISO-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(decoder_corps("\x81\x8D\x8F\x90\x9D", "text/plain; charset=latin1"),
            "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  // Tout octet a un caractère en windows-1252 : jamais U+FFFD.
  for (int b = 0; b < 256; ++b) {
    // Each of the 256 byte values is decoded on its own, and none may yield a replacement
    // character.
    const char o = static_cast<char>(b);
    EXPECT_NE(enc::decoder(std::string_view(&o, 1), "windows-1252"), "\xEF\xBF\xBD") << b;
  }
  EXPECT_EQ(enc::decoder("\x9F\xFF", "windows-1252"), "\xC5\xB8\xC3\xBF");
  // Each legacy charset decodes a short sequence to a single character, which shows each decoder
  // is wired to its own table.
  EXPECT_EQ(decoder_corps("\xA4", "text/plain; charset=iso-8859-15"), "\xE2\x82\xAC");
  EXPECT_EQ(decoder_corps("\xC1", "text/plain; charset=koi8-r"), "\xD0\xB0");
  EXPECT_EQ(decoder_corps("\xC4\xE3", "text/plain; charset=gb2312"), "\xE4\xBD\xA0");
  EXPECT_EQ(decoder_corps("\x82\xA0", "text/plain; charset=shift_jis"), "\xE3\x81\x82");
  EXPECT_EQ(decoder_corps("\xA4\xA4", "text/plain; charset=big5"), "\xE4\xB8\xAD");
  EXPECT_EQ(decoder_corps("\xB0\xA1", "text/plain; charset=euc-kr"), "\xEA\xB0\x80");
  EXPECT_EQ(decoder_corps("\xA4\xA2", "text/plain; charset=euc-jp"), "\xE3\x81\x82");
  EXPECT_EQ(decoder_corps("\x1B$B$\"\x1B(B", "text/plain; charset=iso-2022-jp"), "\xE3\x81\x82");
  // Un octet sans correspondance dans un jeu d'un octet : U+FFFD, pas U+001A.
  EXPECT_EQ(decoder_corps("a\xA1"
                          "b",
                          "text/plain; charset=iso-8859-8"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Encodage, ChaqueEncodageHeriteSeDecode) {
  // Chaque encodage de la table a un décodeur : l'ASCII passe partout (sauf
  // les deux qui ne sont pas compatibles ASCII).
  std::ifstream f(ORNIQ_REFERENCE "/encodage/encodings.json");
  const auto table = nlohmann::json::parse(f);
  for (const auto& groupe : table) {
    for (const auto& e : groupe["encodings"]) {
      const auto nom = e["name"].get<std::string>();
      // replacement turns any input into one replacement character, and UTF-16 reads pairs of
      // bytes, so ASCII cannot come through either one unchanged.
      if (nom == "replacement" || nom.starts_with("utf-16")) continue;
      EXPECT_EQ(enc::decoder("Instance 42", nom), "Instance 42") << nom;
    }
  }
}

// A label mapped to the replacement encoding turns any non-empty body into one replacement
// character and an empty body into nothing. x-user-defined keeps ASCII and maps each high byte to
// its own three-byte character.
TEST(Encodage, ReplacementEtXUserDefined) {
  EXPECT_EQ(decoder_corps("tout ce texte", "text/plain; charset=iso-2022-kr"), "\xEF\xBF\xBD");
  EXPECT_EQ(decoder_corps("", "text/plain; charset=iso-2022-kr"), "");
  EXPECT_EQ(decoder_corps("a\x80\xFF", "text/plain; charset=x-user-defined"), "a\xEF\x9E\x80\xEF\x9F\xBF");
}
