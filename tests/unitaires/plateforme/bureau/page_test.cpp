// Paliers du zoom et questions d'autorisation des pages.
#include <gtest/gtest.h>

#include "plateforme/bureau/page.hpp"

using namespace plateforme;

TEST(Zoom, PaliersDansLesDeuxSens) {
  struct Cas {
    double depuis;
    bool agrandir;
    double attendu;
  };
  const Cas cas[] = {
      {1.0, true, 1.1},
      {1.0, false, 0.9},
      {1.1, true, 1.2},
      {0.9, false, 0.8},
      // Un niveau entre deux paliers rejoint le plus proche dans le sens voulu.
      {1.05, true, 1.1},
      {1.05, false, 1.0},
      {1.4, true, 1.5},
      {1.4, false, 1.33},
      // Bornes : on n'en sort pas, et un niveau hors bornes y revient.
      {3.0, true, 3.0},
      {0.3, false, 0.3},
      {5.0, false, 3.0},
      {0.1, true, 0.3},
      {2.75, true, 3.0},
      {0.5, false, 0.3},
  };
  // EXPECT_DOUBLE_EQ allows a few units of last-place difference, so levels such as 1.1 or 1.33
  // can be matched against the decimal values in the table.
  for (const auto& c : cas)
    EXPECT_DOUBLE_EQ(zoom_suivant(c.depuis, c.agrandir), c.attendu) << c.depuis << (c.agrandir ? " +" : " -");
}

// Walks up from ZOOM_MIN one step at a time. The 100-step cap ends the loop if zoom_suivant stops
// moving, and ASSERT_GT requires every step to rise strictly.
TEST(Zoom, DuMinimumAuMaximumEtRetour) {
  double niveau = ZOOM_MIN;
  int pas = 0;
  while (niveau < ZOOM_MAX && pas < 100) {
    const double suivant = zoom_suivant(niveau, true);
    ASSERT_GT(suivant, niveau);
    niveau = suivant;
    ++pas;
  }
  // Exact equality at each end means the walk lands on the bound itself, not just near it. Equal
  // step counts up and down mean that neither direction skips a level.
  EXPECT_EQ(niveau, ZOOM_MAX);
  int retour = 0;
  while (niveau > ZOOM_MIN && retour < 100) {
    niveau = zoom_suivant(niveau, false);
    ++retour;
  }
  EXPECT_EQ(niveau, ZOOM_MIN);
  EXPECT_EQ(pas, retour);
}

// Each kind yields a fixed sentence with the host in guillemets, and Autre yields a generic one.
// nom_autorisation gives the bare lower-case noun.
TEST(Autorisation, QuestionNommeLHoteEtCeQuiEstDemande) {
  const std::pair<GenreAutorisation, const char*> cas[] = {
      {GenreAutorisation::Microphone, "« acme.velmo.cloud » demande à utiliser votre microphone."},
      {GenreAutorisation::Camera, "« acme.velmo.cloud » demande à utiliser votre caméra."},
      {GenreAutorisation::MicrophoneEtCamera,
       "« acme.velmo.cloud » demande à utiliser votre microphone et votre caméra."},
      {GenreAutorisation::Ecran, "« acme.velmo.cloud » demande à partager votre écran."},
      {GenreAutorisation::Notifications, "« acme.velmo.cloud » demande à afficher des notifications."},
      {GenreAutorisation::Position, "« acme.velmo.cloud » demande à connaître votre position."},
      {GenreAutorisation::Autre, "« acme.velmo.cloud » demande une autorisation."},
  };
  for (const auto& [genre, texte] : cas) EXPECT_EQ(question_autorisation("acme.velmo.cloud", genre), texte);
  EXPECT_EQ(nom_autorisation(GenreAutorisation::Camera), "caméra");
  EXPECT_EQ(nom_autorisation(GenreAutorisation::Position), "position");
}
