/*
 * Checks which URL schemes are handed to the system, and how Gestes rations those hand-offs. Each
 * user gesture, a click or a fresh key press, allows at most one prendre within Gestes::DELAI, and
 * auto-repeat from a held key never counts. Instants are built from a fixed point, so every delay
 * is exact.
 */
#include <gtest/gtest.h>

#include "plateforme/noyau/remise.hpp"

namespace {

using plateforme::Gestes;
using namespace std::chrono_literals;

// Scheme matching is exact and case-sensitive: "TEL", "tel:" and "sipx" all fail.
TEST(Remise, SchemasRemisAuSysteme) {
  for (auto s : {"http", "https", "mailto", "tel", "sip", "sips", "callto"})
    EXPECT_TRUE(plateforme::schema_remis(s)) << s;
  for (auto s : {"", "file", "smb", "ssh", "data", "javascript", "blob", "about", "sipx", "tel:", "TEL", "orniq"})
    EXPECT_FALSE(plateforme::schema_remis(s)) << s;
}

// The last step clicks at t0+20s and asks at t0+19s. A request dated before its gesture is
// refused, so a clock moving backwards cannot use it.
TEST(Remise, UnGestePermetUneSeuleRemiseDansSonDelai) {
  Gestes g;
  Gestes::Instant t0{std::chrono::seconds(100)};
  EXPECT_FALSE(g.prendre(t0)) << "aucun geste encore";
  g.clic(t0);
  EXPECT_TRUE(g.prendre(t0 + 1s));
  EXPECT_FALSE(g.prendre(t0 + 1s)) << "un geste, une remise";
  g.clic(t0 + 2s);
  EXPECT_FALSE(g.prendre(t0 + 2s + Gestes::DELAI + 1ms)) << "geste trop ancien";
  g.clic(t0 + 20s);
  EXPECT_FALSE(g.prendre(t0 + 19s)) << "horloge revenue en arrière";
}

TEST(Remise, LaRepetitionAutomatiqueNEstPasUnGeste) {
  Gestes g;
  Gestes::Instant t{std::chrono::seconds(100)};
  g.touche_enfoncee(38, t);
  EXPECT_TRUE(g.prendre(t));
  // Touche tenue : appuis répétés sans relâchement.
  for (int i = 1; i <= 15; ++i) {
    g.touche_enfoncee(38, t + i * 30ms);
    EXPECT_FALSE(g.prendre(t + i * 30ms)) << i;
  }
  // Une autre touche pendant ce temps est un nouveau geste.
  g.touche_enfoncee(39, t + 1s);
  EXPECT_TRUE(g.prendre(t + 1s));
  // Relâchée puis enfoncée de nouveau : un geste.
  g.touche_relachee(38);
  g.touche_enfoncee(38, t + 2s);
  EXPECT_TRUE(g.prendre(t + 2s));
  // Focus perdu pendant l'appui : le relâchement n'arrive pas, l'appui
  // suivant compte.
  g.oublier_touches();
  g.touche_enfoncee(38, t + 3s);
  EXPECT_TRUE(g.prendre(t + 3s));
}

// Forty keys held at once must not stop a key pressed later from counting as a fresh gesture.
TEST(Remise, TropDeTouchesTenuesNeBloquentRien) {
  Gestes g;
  Gestes::Instant t{std::chrono::seconds(100)};
  for (unsigned c = 0; c < 40; ++c) g.touche_enfoncee(c, t);
  g.touche_enfoncee(100, t + 1s);
  EXPECT_TRUE(g.prendre(t + 1s));
}

}  // namespace
