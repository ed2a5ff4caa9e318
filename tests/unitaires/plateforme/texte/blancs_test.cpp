// Blancs Unicode (White_Space) retirés aux deux bouts d'un texte UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plateforme/texte/blancs.hpp"

namespace {

TEST(Blancs, RetraitAuxDeuxBouts) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", ""},
      {" a ", "a"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a b \x20", "a b"},
      {"\t\n\v\f\r x \r", "x"},
      {"\u00A0\u2003nom\u3000\u205F", "nom"},
      {"\u0085\u1680\u2028\u2029\u202F", ""},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80"
       "a\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9",
       "a"},
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "a\xE3\x80\x80",
       "a"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"\u200Bnom", "\u200Bnom"},  // espace de largeur nulle : pas un blanc
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},                 // U+200B des deux côtés
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // U+FEFF non plus
      {" \xFF ", "\xFF"},                // octet invalide : gardé
      {" \xC2", "\xC2"},                 // séquence tronquée
      {"\xA0 ", "\xA0"},                 // continuation isolée
      {"\xC0\xA0", "\xC0\xA0"},          // forme trop longue d'une espace
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(plateforme::sans_blancs_unicode(texte), attendu) << texte;
}

TEST(Texte, RognerNeRetireQueLesOctetsDeSaListe) {
  struct Cas {
    std::string_view entree, blancs, attendu, attendu_fin;
  };
  const Cas cas[] = {
      {"", " \t", "", ""},
      {" \t \t", " \t", "", ""},
      {" \tVersion: 1 \t", " \t", "Version: 1", " \tVersion: 1"},
      {"\r a\r", " \t", "\r a\r", "\r a\r"},  // \r hors de la liste : gardé
      {"\f\n x\r\t", "\t\n\f\r ", "x", "\f\n x"},
      {"a\xC2\xA0", " ", "a\xC2\xA0", "a\xC2\xA0"},  // octets par octets, pas de blanc Unicode
  };
  for (const auto& c : cas) {
    EXPECT_EQ(plateforme::rogner(c.entree, c.blancs), c.attendu) << c.entree;
    EXPECT_EQ(plateforme::rogner_fin(c.entree, c.blancs), c.attendu_fin) << c.entree;
  }
}

}  // namespace
