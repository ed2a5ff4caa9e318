/*
 * Tests the JSON reading and writing of the Configuration and Identite records, the Nature reader
 * and Unicode whitespace trimming. Configuration is read from an object with members in any order
 * or from a positional array. Missing nature defaults to Production and missing nom to empty.
 * Unknown members are skipped but must still be valid JSON. The writers must produce exact bytes
 * and read back to an equal record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coquille/enregistrements.hpp"
#include "plateforme/texte/blancs.hpp"

namespace {

using orniq::Configuration;
using orniq::ErreurInstance;
using orniq::Identite;
using orniq::Nature;

const std::string URL = "https://acme.velmo.cloud/";

// nom only labels failure output. attendu is compared whole through Configuration's equality.
struct CasLisible {
  const char* nom;
  std::string texte;
  Configuration attendu;
};

// The array form is positional: url, instance, then optional nature and nom. Duplicate or miscased
// keys inside skipped members are not seen as known keys. Keys and values are unescaped before
// matching, and a surrogate pair becomes one four-byte UTF-8 character. Strings are kept
// untrimmed.
TEST(LireConfiguration, FormesAcceptees) {
  const std::vector<CasLisible> cas = {
      {"objet complet",
       R"({"url":"u","instance":"i","nature":"demonstration","nom":"N"})",
       {"u", "i", Nature::Demonstration, "N"}},
      {"ordre quelconque",
       R"({"nom":"N","nature":"production","instance":"i","url":"u"})",
       {"u", "i", Nature::Production, "N"}},
      {"url et instance seulement : production, nom vide",
       R"({"url":"u","instance":"i"})",
       {"u", "i", Nature::Production, ""}},
      {"instance vide", R"({"url":"u","instance":""})", {"u", "", Nature::Production, ""}},
      {"nature en objet",
       R"({"url":"u","instance":"i","nature":{"demonstration":null}})",
       {"u", "i", Nature::Demonstration, ""}},
      {"nature en objet avec blancs",
       "{\"url\":\"u\",\"instance\":\"i\",\"nature\":{ \"production\" \t: null\n}}",
       {"u", "i", Nature::Production, ""}},
      {"tableau de deux", R"(["u","i"])", {"u", "i", Nature::Production, ""}},
      {"tableau de trois", R"(["u","i","demonstration"])", {"u", "i", Nature::Demonstration, ""}},
      {"tableau de quatre", R"(["u","i",{"demonstration":null},"N"])", {"u", "i", Nature::Demonstration, "N"}},
      {"membre inconnu profond",
       R"({"x":{"a":[1,{"b":[[[{"url":1,"url":2}]]]},null,true,-1.5e3]},"url":"u","instance":"i"})",
       {"u", "i", Nature::Production, ""}},
      {"membre inconnu répété", R"({"x":1,"x":2,"url":"u","instance":"i"})", {"u", "i", Nature::Production, ""}},
      {"clé de casse différente sautée",
       R"({"URL":5,"url":"u","instance":"i"})",
       {"u", "i", Nature::Production, ""}},
      {"blancs autour",
       " \t\r\n{ \"url\" : \"u\" , \"instance\" : \"i\" } \n\t\r ",
       {"u", "i", Nature::Production, ""}},
      {"échappements lus",
       R"({"url":"a\"b\\c\/d\u00e9\ud83d\ude00","instance":"\t"})",
       {"a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80", "\t", Nature::Production, ""}},
      {"clé échappée", R"({"u\u0072l":"u","instance":"i"})", {"u", "i", Nature::Production, ""}},
      {"nature échappée",
       R"({"url":"u","instance":"i","nature":"d\u0065monstration"})",
       {"u", "i", Nature::Demonstration, ""}},
      {"textes non retouchés",
       R"({"url":" HTTP://X ","instance":"  ","nom":" Nom "})",
       {" HTTP://X ", "  ", Nature::Production, " Nom "}},
  };
  // The streamed message is only evaluated when the assertion fails, so r.error() is only called
  // when there is an error. ASSERT stops the whole test at the first case that does not parse.
  for (const auto& c : cas) {
    auto r = orniq::lire_configuration(c.texte);
    ASSERT_TRUE(r.has_value()) << c.nom << " : " << r.error();
    EXPECT_EQ(*r, c.attendu) << c.nom;
  }
}

// Rejected inputs span several groups: wrong types for nature or nom, and missing or repeated
// known keys. The array lengths tested are 0, 1, 5 and an array containing null. Also rejected are
// top-level non-records, anything after the record, comments, single quotes, and raw control bytes
// in strings. So are a leading BOM or no-break space, invalid UTF-8, unknown escapes, and
// malformed JSON hidden in an unknown member.
TEST(LireConfiguration, FormesRefusees) {
  const std::vector<std::pair<const char*, std::string>> cas = {
      {"nature null", R"({"url":"u","instance":"i","nature":null})"},
      {"nature nombre", R"({"url":"u","instance":"i","nature":1})"},
      {"nature vide", R"({"url":"u","instance":"i","nature":""})"},
      {"nature avec majuscule", R"({"url":"u","instance":"i","nature":"Production"})"},
      {"nature booléen", R"({"url":"u","instance":"i","nature":true})"},
      {"nature tableau", R"({"url":"u","instance":"i","nature":["production"]})"},
      {"nature objet valeur true", R"({"url":"u","instance":"i","nature":{"demonstration":true}})"},
      {"nature objet deux membres",
       R"({"url":"u","instance":"i","nature":{"demonstration":null,"production":null}})"},
      {"nature objet vide", R"({"url":"u","instance":"i","nature":{}})"},
      {"nature objet clé inconnue", R"({"url":"u","instance":"i","nature":{"test":null}})"},
      {"nom null", R"({"url":"u","instance":"i","nom":null})"},
      {"nom nombre", R"({"url":"u","instance":"i","nom":3})"},
      {"instance objet", R"({"url":"u","instance":{}})"},
      {"url manquante", R"({"instance":"i"})"},
      {"instance manquante", R"({"url":"u"})"},
      {"url en casse différente seulement", R"({"Url":"u","instance":"i"})"},
      {"url répétée", R"({"url":"u","url":"u","instance":"i"})"},
      {"nature répétée", R"({"url":"u","instance":"i","nature":"production","nature":"production"})"},
      {"tableau vide", "[]"},
      {"tableau d'un élément", R"(["u"])"},
      {"tableau de cinq", R"(["u","i","production","N","x"])"},
      {"tableau avec null", R"(["u",null])"},
      {"null", "null"},
      {"chaîne", R"("u")"},
      {"nombre", "1"},
      {"booléen", "true"},
      {"texte vide", ""},
      {"seulement des blancs", " \n"},
      {"accolade en trop", R"({"url":"u","instance":"i"}})"},
      {"virgule après", R"({"url":"u","instance":"i"},)"},
      {"lettre après", R"({"url":"u","instance":"i"}x)"},
      {"second enregistrement", R"({"url":"u","instance":"i"} {})"},
      {"virgule finale", R"({"url":"u","instance":"i",})"},
      {"commentaire", "{\"url\":\"u\", /* c */ \"instance\":\"i\"}"},
      {"commentaire de ligne", "{\"url\":\"u\",\"instance\":\"i\"} // c"},
      {"apostrophes", "{'url':'u','instance':'i'}"},
      {"NaN dans un membre inconnu", R"({"x":NaN,"url":"u","instance":"i"})"},
      {"caractère de contrôle brut", "{\"url\":\"u\x01\",\"instance\":\"i\"}"},
      {"tabulation brute", "{\"url\":\"u\t\",\"instance\":\"i\"}"},
      {"marque d'ordre des octets", "\xEF\xBB\xBF{\"url\":\"u\",\"instance\":\"i\"}"},
      {"espace insécable avant", "\xC2\xA0{\"url\":\"u\",\"instance\":\"i\"}"},
      {"UTF-8 invalide dans une chaîne", "{\"url\":\"u\xFF\",\"instance\":\"i\"}"},
      {"échappement inconnu", R"({"url":"\x","instance":"i"})"},
      {"membre inconnu mal formé", R"({"x":[1,],"url":"u","instance":"i"})"},
      {"texte tronqué", R"({"url":"u","instance":"i")"},
      {"zéro en tête dans un membre inconnu", R"({"x":01,"url":"u","instance":"i"})"},
  };
  // EXPECT rather than ASSERT, so every rejected case is checked even after one is wrongly
  // accepted.
  for (const auto& [nom, texte] : cas) {
    auto r = orniq::lire_configuration(texte);
    EXPECT_FALSE(r.has_value()) << nom;
  }
}

TEST(LireConfiguration, MembreInconnuTresProfond) {
  // Le lecteur ne descend pas par récursion : une profondeur extrême ne fait
  // pas déborder la pile, elle est sautée comme le reste.
  const std::size_t profondeur = 100000;
  std::string profond;
  // Even levels open an array and odd levels open an object with key k, giving 50000 of each. With
  // a depth of 2 this builds `[{"k":` and ends as `[{"k":null}]`.
  for (std::size_t i = 0; i < profondeur; ++i) profond += i % 2 ? "{\"k\":" : "[";
  profond += "null";
  // The loop counts i down from profondeur - 1 to 0, so each closer matches its opener in reverse
  // order.
  for (std::size_t i = profondeur; i-- > 0;) profond += i % 2 ? "}" : "]";
  // The deep value sits between url and instance, so after skipping it the reader must resume the
  // member list and still find instance.
  auto r = orniq::lire_configuration(R"({"url":"u","x":)" + profond + R"(,"instance":"i"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Configuration{"u", "i", Nature::Production, ""}));
  // Mal fermé tout au fond : refusé.
  EXPECT_FALSE(orniq::lire_configuration(R"({"url":"u","x":)" + profond.substr(0, profond.size() - 1) +
                                         R"(,"instance":"i"})")
                   .has_value());
}

// The error text names the expected record. For either array error it says 4 elements, whether the
// array was too short or too long. The attendu helpers return the bare record names.
TEST(LireConfiguration, LesErreursNommentLEnregistrement) {
  auto r = orniq::lire_configuration("null");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("struct Configuration"), std::string::npos) << r.error();
  r = orniq::lire_configuration(R"(["u"])");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("struct Configuration with 4 elements"), std::string::npos) << r.error();
  // The strict Identite reader reports a text error like lire_configuration, unlike lire_identite,
  // which returns an ErreurInstance.
  auto i = orniq::lire_identite_stricte(R"(["1","i","production","N",1])");
  ASSERT_FALSE(i.has_value());
  EXPECT_NE(i.error().find("struct Identite with 4 elements"), std::string::npos) << i.error();
  EXPECT_EQ(orniq::attendu_configuration(), "struct Configuration");
  EXPECT_EQ(orniq::attendu_identite(), "struct Identite");
}

// A nature is either a bare lowercase string or an object with exactly one known key whose value
// is null. Whitespace around either form is allowed. Trailing commas, missing values, non-null
// values and extra braces are refused.
TEST(LireNature, DeuxFormes) {
  EXPECT_EQ(orniq::lire_nature(R"("demonstration")"), Nature::Demonstration);
  EXPECT_EQ(orniq::lire_nature(R"( "production" )"), Nature::Production);
  EXPECT_EQ(orniq::lire_nature(R"({"demonstration":null})"), Nature::Demonstration);
  EXPECT_EQ(orniq::lire_nature(R"({ "production" : null })"), Nature::Production);
  for (const char* refuse :
       {"null", "1", "true", "[]", R"("")", R"("Demonstration")", R"({"production":null,})", R"({"production"})",
        R"({"production":null "x")", R"({"production":{}})", R"({"production":null}})"}) {
    EXPECT_FALSE(orniq::lire_nature(refuse).has_value()) << refuse;
  }
  auto r = orniq::lire_nature(R"("autre")");
  ASSERT_FALSE(r.has_value());
  // An unknown variant gets an error listing both accepted names.
  EXPECT_NE(r.error().find("demonstration"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("production"), std::string::npos) << r.error();
}

// lire_identite sorts failures into two kinds. Text that does not read as an Identite is
// PasUneInstance. A readable Identite whose instance is empty or only Unicode whitespace is
// SansNom. An instance with inner content is kept untrimmed.
TEST(LireIdentite, SondeDeLaReponse) {
  auto ok = orniq::lire_identite(R"({"numero":"4.2","instance":"acme","nature":"demonstration","nom":"Acmé"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Identite{"4.2", "acme", Nature::Demonstration, "Acm\xC3\xA9"}));

  auto court = orniq::lire_identite(R"(["4.2","acme"])");
  ASSERT_TRUE(court.has_value());
  EXPECT_EQ(*court, (Identite{"4.2", "acme", Nature::Production, ""}));

  auto espaces = orniq::lire_identite(R"({"numero":"1","instance":" a "})");
  ASSERT_TRUE(espaces.has_value());
  EXPECT_EQ(espaces->instance, " a ");

  // The blank check covers Unicode whitespace such as U+3000, U+2028, U+0085, U+200A and U+202F,
  // not just ASCII spaces.
  const std::vector<std::pair<const char*, std::string>> sans_nom = {
      {"vide", R"({"numero":"1","instance":""})"},
      {"espaces", R"({"numero":"1","instance":"   "})"},
      {"tabulations", R"({"numero":"1","instance":"\t\t"})"},
      {"insécables", "{\"numero\":\"1\",\"instance\":\"\xC2\xA0\xC2\xA0\"}"},
      {"mélange Unicode", R"({"numero":"1","instance":"\u3000\u2028\u0085\u200a\n\u202f"})"},
  };
  for (const auto& [nom, texte] : sans_nom) {
    EXPECT_EQ(orniq::lire_identite(texte), std::unexpected(ErreurInstance::SansNom)) << nom;
  }
  // U+200B n'a pas la propriété White_Space : c'est un nom.
  EXPECT_TRUE(orniq::lire_identite(R"({"numero":"1","instance":"\u200b"})").has_value());

  // A configuration object fails here because numero is required. Trailing text after a valid
  // record also makes it not an instance.
  const std::vector<std::pair<const char*, std::string>> pas_une_instance = {
      {"pas du JSON", "<html>Bonjour</html>"},
      {"vide", ""},
      {"tableau d'un élément", R"(["1"])"},
      {"sans numero", R"({"instance":"acme"})"},
      {"numero nombre", R"({"numero":1,"instance":"acme"})"},
      {"configuration", R"({"url":"u","instance":"acme"})"},
      {"suivi de texte", R"({"numero":"1","instance":"acme"} ok)"},
  };
  for (const auto& [nom, texte] : pas_une_instance) {
    EXPECT_EQ(orniq::lire_identite(texte), std::unexpected(ErreurInstance::PasUneInstance)) << nom;
  }
}

// Only valid UTF-8 whitespace characters are removed, and only at the two ends, so inner spaces
// stay. Invalid, truncated or overlong bytes count as content. They stop the trim on their side,
// while whitespace on the other side is still removed: " \xFF " becomes "\xFF".
TEST(Blancs, RetraitAuxDeuxBouts) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", ""},
      {" a ", "a"},
      {"\t\n\v\f\r a b \x20", "a b"},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80"
       "a\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9",
       "a"},
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
       "a\xE3\x80\x80",
       "a"},
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},                 // U+200B : pas un blanc
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // U+FEFF non plus
      {" \xFF ", "\xFF"},                // octet invalide : gardé
      {" \xC2", "\xC2"},                 // séquence tronquée
      {"\xA0 ", "\xA0"},                 // continuation isolée
      {"\xC0\xA0", "\xC0\xA0"},          // forme trop longue d'une espace
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(plateforme::sans_blancs_unicode(texte), attendu) << texte;
}

// The compact form has keys in the order url, instance, nature, nom, with no spaces between
// tokens. Non-ASCII bytes and "/" are written raw. The indented form uses two spaces and ": " and
// has no trailing newline.
TEST(Ecrire, OctetsExacts) {
  const Configuration c{URL, "acme", Nature::Demonstration, "\xC3\x89lys\xC3\xA9\x65 / \xC3\x80"};
  EXPECT_EQ(orniq::ecrire_configuration(c),
            "{\"url\":\"https://acme.velmo.cloud/\",\"instance\":\"acme\",\"nature\":\"demonstration\","
            "\"nom\":\"\xC3\x89lys\xC3\xA9\x65 / \xC3\x80\"}");
  EXPECT_EQ(orniq::ecrire_configuration_indentee(c),
            "{\n"
            "  \"url\": \"https://acme.velmo.cloud/\",\n"
            "  \"instance\": \"acme\",\n"
            "  \"nature\": \"demonstration\",\n"
            "  \"nom\": \"\xC3\x89lys\xC3\xA9\x65 / \xC3\x80\"\n"
            "}");
  // The four initialiser values are url, instance, numero and the demonstration flag. The flag is
  // written as a JSON boolean, the instance is not trimmed, and an empty numero is still written.
  EXPECT_EQ(orniq::ecrire_instance_verifiee({URL, " a ", "4.2", true}),
            R"({"url":"https://acme.velmo.cloud/","instance":" a ","numero":"4.2","demonstration":true})");
  EXPECT_EQ(orniq::ecrire_instance_verifiee({URL, "a", "", false}),
            R"({"url":"https://acme.velmo.cloud/","instance":"a","numero":"","demonstration":false})");
  EXPECT_EQ(orniq::ecrire_nature(Nature::Production), "\"production\"");
}

TEST(Ecrire, Echappements) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {" ", "\" \""},
      {"\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xE2\x80\xA8\xF0\x9F\x98\x80\""},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(orniq::chaine_json(texte), attendu);
}

TEST(Ecrire, RelectureIdentique) {
  // Tout octet de contrôle, guillemet, barre oblique inverse et non-ASCII
  // survit à l'aller-retour écriture puis lecture, sous les deux formes.
  std::string tous;
  // Covers every ASCII byte from 1 to 0x7F. NUL is appended separately because a literal would end
  // the string at it.
  for (int c = 1; c < 0x80; ++c) tous += static_cast<char>(c);
  tous += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  tous += std::string(1, '\0');
  for (Nature n : {Nature::Demonstration, Nature::Production}) {
    // Each field holds a different variant of the same text, so a writer or reader that swaps
    // fields fails the comparison.
    const Configuration c{tous, "i" + tous, n, tous + "n"};
    EXPECT_EQ(orniq::lire_configuration(orniq::ecrire_configuration(c)), c);
    EXPECT_EQ(orniq::lire_configuration(orniq::ecrire_configuration_indentee(c)), c);
  }
  // Spaces inside string values are kept, while the compact writer adds none between tokens.
  const std::string compacte = orniq::ecrire_configuration({"a b", "c", Nature::Production, "d"});
  EXPECT_EQ(compacte, R"({"url":"a b","instance":"c","nature":"production","nom":"d"})");
}

}  // namespace
