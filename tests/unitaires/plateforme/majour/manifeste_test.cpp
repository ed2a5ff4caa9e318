/*
 * Checks the update manifest reader and the helpers that turn settings into platform keys, a
 * package choice and an endpoint address. Each test builds JSON text or settings, calls one
 * function and compares the result. lire_manifeste produces the manifest that choisir_paquet then
 * searches, using the keys cles_plateforme derives from the same Reglages. reglages_de fixes every
 * setting except the installer marker and the system word, so expected keys and addresses depend
 * only on those two. Refusals come in two kinds told apart by the pas_json flag: text that is not
 * JSON at all, and JSON that breaks the manifest rules.
 */
#include <gtest/gtest.h>

#include "plateforme/majour/manifeste.hpp"

namespace {

using namespace plateforme::majour;

// Builds settings with current version 0.4.1 on x86_64, where only the marker and the system word
// vary; for example reglages_de("nsis") gives the keys windows-x86_64-nsis then windows-x86_64.
Reglages reglages_de(std::string marqueur, std::string systeme = "windows") {
  Reglages r;
  r.points = {"https://update.velmo.cloud/latest.json"};
  r.version_courante = plateforme::Version::analyser("0.4.1").value();
  r.nom_application = "ORNIQ";
  r.marqueur_installateur = std::move(marqueur);
  r.mot_systeme = std::move(systeme);
  r.mot_processeur = "x86_64";
  return r;
}

TEST(Manifeste, LectureEtRefus) {
  // Lu means accepted with the given canonical version text, Refuse means the body parsed as JSON
  // but was rejected as a manifest, and PasJson means it was rejected before any manifest rule
  // applies.
  enum Issue { Lu, Refuse, PasJson };
  struct Cas {
    const char* corps;
    Issue issue;
    const char* version;  // si lu
  };
  // Any number of lowercase leading v is stripped, but an uppercase V or a leading space is
  // refused. name stands in for version, yet having both is refused. Unknown keys and null notes
  // or date are tolerated. Duplicate keys are refused, also inside platforms. A number with a
  // leading zero is invalid JSON (PasJson), while a plain number for version is valid JSON
  // (Refuse). Trailing text, a trailing comma and a byte that is not valid UTF-8 all give PasJson.
  const Cas cas[] = {
      {R"({"version":"0.4.2","url":"https://u.test/p","signature":"s"})", Lu, "0.4.2"},
      {R"({"version":"v0.4.2","url":"https://u.test/p","signature":"s"})", Lu, "0.4.2"},
      {R"({"version":"vv1.0.0-rc.1+b.7","url":"https://u.test/p","signature":"s"})", Lu, "1.0.0-rc.1+b.7"},
      {R"({"name":"0.4.2","url":"https://u.test/p","signature":"s"})", Lu, "0.4.2"},
      {R"( {"version":"0.4.2","notes":"n","pub_date":"2026-12-01T10:00:00Z","url":"https://u.test/p",
           "signature":"s","autre":[1,{"x":null}]} )",
       Lu, "0.4.2"},
      {R"({"version":"0.4.2","notes":null,"pub_date":null,"url":"https://u.test/p","signature":"s"})", Lu,
       "0.4.2"},
      {R"({"version":"0.4.2","platforms":{"windows-x86_64":{"url":"https://u.test/p","signature":"s"}}})", Lu,
       "0.4.2"},
      // Forme par plateforme : la paire du haut est ignorée, même invalide.
      {R"({"version":"0.4.2","url":5,"platforms":{"linux-x86_64":{"url":"https://u.test/p","signature":"s"}}})",
       Lu, "0.4.2"},
      {"{}", Refuse, nullptr},
      {"[]", Refuse, nullptr},
      {R"("0.4.2")", Refuse, nullptr},
      {R"({"version":"0.4.2","name":"0.4.2","url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","version":"0.4.3","url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","url":"https://u.test/p","signature":"s","signature":"t"})", Refuse, nullptr},
      {R"({"version":"0.4.2","platforms":{"linux-x86_64":{"url":"https://u.test/p","url":"https://u.test/q","signature":"s"}}})",
       Refuse, nullptr},
      {R"({"version":"0.4","url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"V0.4.2","url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":" 0.4.2","url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":042,"url":"https://u.test/p","signature":"s"})", PasJson, nullptr},
      {R"({"version":1,"url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","pub_date":"2026-12-01","url":"https://u.test/p","signature":"s"})", Refuse,
       nullptr},
      {R"({"version":"0.4.2","pub_date":7,"url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","notes":["x"],"url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","url":"https://u.test/p"})", Refuse, nullptr},
      {R"({"version":"0.4.2","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","url":"pas une adresse","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","platforms":[],"url":"https://u.test/p","signature":"s"})", Refuse, nullptr},
      {R"({"version":"0.4.2","platforms":{"linux-x86_64":{"url":"https://u.test/p"}}})", Refuse, nullptr},
      {R"({"version":"0.4.2","platforms":{"linux-x86_64":"https://u.test/p"}})", Refuse, nullptr},
      {"", PasJson, nullptr},
      {"<html>mise à jour</html>", PasJson, nullptr},
      {R"({"version":"0.4.2","url":"https://u.test/p","signature":"s"} x)", PasJson, nullptr},
      {R"({"version":"0.4.2",})", PasJson, nullptr},
      {"{\"version\":\"0.4.2\xff\"}", PasJson, nullptr},
  };
  for (const auto& c : cas) {
    auto m = lire_manifeste(c.corps);
    switch (c.issue) {
      case Lu:
        // gtest evaluates the streamed message only when the assertion fails, so m.error() is read
        // only when there is an error to read.
        ASSERT_TRUE(m.has_value()) << c.corps << " : " << m.error().texte;
        EXPECT_EQ(m->version.texte(), c.version) << c.corps;
        break;
      case Refuse:
        ASSERT_FALSE(m.has_value()) << c.corps;
        // A Refuse case must have pas_json false: the body was JSON, so the refusal comes from the
        // manifest rules.
        EXPECT_FALSE(m.error().pas_json) << c.corps;
        break;
      case PasJson:
        ASSERT_FALSE(m.has_value()) << c.corps;
        EXPECT_TRUE(m.error().pas_json) << c.corps;
        break;
    }
  }
}

// The bound applies to the canonical text. base "1.0.0+" is 6 characters, so juste pads it with
// 'a' to exactly LONGUEUR_MAX_VERSION and is accepted, while one more 'a' is refused.
TEST(Manifeste, TexteDeVersionBorne) {
  auto manifeste = [](const std::string& version) {
    return R"({"version":")" + version + R"(","url":"https://update.velmo.cloud/p.deb","signature":"s"})";
  };
  const std::string base = "1.0.0+";
  const std::string juste = base + std::string(LONGUEUR_MAX_VERSION - base.size(), 'a');
  EXPECT_TRUE(lire_manifeste(manifeste(juste)).has_value());
  // Les « v » de tête ne comptent pas : c'est le texte canonique qui est borné.
  EXPECT_TRUE(lire_manifeste(manifeste("vvv" + juste)).has_value());
  auto trop = lire_manifeste(manifeste(juste + "a"));
  ASSERT_FALSE(trop.has_value());
  EXPECT_FALSE(trop.error().pas_json);  // manifeste illisible, pas réponse non JSON
  // A prerelease of 10000 characters, far past the bound, is refused as well.
  EXPECT_FALSE(lire_manifeste(manifeste("1.0.0-" + std::string(10000, 'x'))).has_value());
}

// notes and pub_date are kept verbatim, including fractional seconds and a numeric offset instead
// of Z.
TEST(Manifeste, NotesEtDateGardees) {
  auto m = lire_manifeste(
      R"({"version":"0.4.2","notes":"Corrections","pub_date":"2026-12-01T10:00:00.5+01:00","url":"https://u.test/p","signature":"s"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->notes, "Corrections");
  EXPECT_EQ(m->date, "2026-12-01T10:00:00.5+01:00");
}

// Keys are system-arch-marker followed by system-arch. An empty marker, or one outside deb, rpm,
// appimage, nsis and msi such as zip, gives only system-arch, and mot_installateur reports such a
// marker as unknown.
TEST(Manifeste, ClesDePlateforme) {
  EXPECT_EQ(cles_plateforme(reglages_de("nsis")),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(cles_plateforme(reglages_de("deb", "linux")),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(cles_plateforme(reglages_de("")), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(cles_plateforme(reglages_de("zip")), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(mot_installateur(reglages_de("zip")), "unknown");
  for (const char* m : {"deb", "rpm", "appimage", "nsis", "msi"}) EXPECT_EQ(mot_installateur(reglages_de(m)), m);
}

// choisir returns url and signature joined by a space. It returns "erreur" when choisir_paquet
// fails, and "?" when the manifest itself is refused, which also fails the EXPECT inside.
TEST(Manifeste, ChoixDuPaquet) {
  const auto r = reglages_de("nsis");
  auto choisir = [&](const char* corps) -> std::string {
    auto m = lire_manifeste(corps);
    EXPECT_TRUE(m.has_value()) << corps;
    if (!m) return "?";
    auto p = choisir_paquet(*m, r);
    return p ? p->url + " " + p->signature : "erreur";
  };
  EXPECT_EQ(choisir(R"({"version":"0.4.2","url":"https://u.test/plat","signature":"s0"})"),
            "https://u.test/plat s0");
  // The marker-specific key wins over the plain system-arch key, even though it comes second in
  // the object.
  EXPECT_EQ(choisir(R"({"version":"0.4.2","platforms":{
      "windows-x86_64":{"url":"https://u.test/b","signature":"s2"},
      "windows-x86_64-nsis":{"url":"https://u.test/a","signature":"s1"}}})"),
            "https://u.test/a s1");
  EXPECT_EQ(
      choisir(
          R"({"version":"0.4.2","platforms":{"windows-x86_64":{"url":"https://u.test/b","signature":"s2"}}})"),
      "https://u.test/b s2");
  // When platforms is present its entry is used and the top-level url and signature are ignored.
  EXPECT_EQ(choisir(R"({"version":"0.4.2","url":"https://u.test/plat","signature":"s0",
      "platforms":{"windows-x86_64":{"url":"https://u.test/b","signature":"s2"}}})"),
            "https://u.test/b s2");
  // Aucune entrée pour ce programme : erreur, même pour une version ancienne.
  EXPECT_EQ(
      choisir(
          R"({"version":"0.1.0","platforms":{"windows-x86_64-msi":{"url":"https://u.test/m","signature":"s"}}})"),
      "erreur");
  // An empty platforms object has no entry for any key, so the choice fails rather than falling
  // back.
  EXPECT_EQ(choisir(R"({"version":"0.4.2","platforms":{}})"), "erreur");
}

// adresse_point replaces every occurrence of {{target}}, {{arch}}, {{current_version}} and
// {{bundle_type}}; a template without placeholders comes back unchanged.
TEST(Manifeste, AdresseDuPoint) {
  auto r = reglages_de("nsis");
  EXPECT_EQ(adresse_point("https://update.velmo.cloud/latest.json", r).value(),
            "https://update.velmo.cloud/latest.json");
  EXPECT_EQ(adresse_point(
                "https://u.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{current_version}}", r)
                .value(),
            "https://u.test/windows/x86_64/0.4.1/nsis?v=0.4.1");
  // Percent-encoded braces are recognised as placeholders too, and an empty marker turns
  // bundle_type into unknown.
  EXPECT_EQ(
      adresse_point("https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D", reglages_de(""))
          .value(),
      "https://u.test/windows-x86_64/unknown");
  r.version_courante = plateforme::Version::analyser("1.0.0-rc.1+b.2").value();
  // The + of the build metadata comes out percent-encoded as %2B.
  EXPECT_EQ(adresse_point("https://u.test/{{current_version}}", r).value(), "https://u.test/1.0.0-rc.1%2Bb.2");
  // A template that expands to text with no scheme, here just windows, is refused.
  EXPECT_FALSE(adresse_point("{{target}}", r).has_value());
}

// Accepted forms: lowercase t and z, second 60, a leap day in a leap year, nine fractional digits,
// a +14:00 offset and year 0001.
TEST(Manifeste, DatesRfc3339) {
  for (const char* d : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2024-02-29T23:59:60+14:00",
                        "2026-01-31T00:00:00.123456789-05:30", "0001-01-01T00:00:00Z"})
    EXPECT_TRUE(date_rfc3339(d)) << d;
  // Refused forms: missing time or offset, a leap day in a non-leap year including a century year
  // not divisible by 400, an out-of-range month, day, hour or minute, a dot with no digits, an
  // offset without a colon or of 24 hours, a space for T, a trailing space and a two-digit year.
  for (const char* d :
       {"", "2026-12-01", "2026-12-01T10:00:00", "2025-02-29T10:00:00Z", "2026-13-01T10:00:00Z",
        "2026-04-31T10:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T10:60:00Z", "2026-12-01T10:00:00.Z",
        "2026-12-01T10:00:00+0100", "2026-12-01T10:00:00+24:00", "2026-12-01 10:00:00Z", "2026-12-01T10:00:00Z ",
        "26-12-01T10:00:00Z", "1900-02-29T00:00:00Z"})
    EXPECT_FALSE(date_rfc3339(d)) << d;
}

}  // namespace
