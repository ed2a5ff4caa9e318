/*
 * Moves the zoom between fixed steps, and gives the short name and the dialog question for each
 * kind of permission request. zoom_suivant scans the step table with a tolerance, so a level read
 * back slightly off a step counts as that step.
 */
#include "plateforme/bureau/page.hpp"

#include <algorithm>
#include <array>

namespace plateforme::inline bureau {

namespace {

// Les paliers d'un navigateur : fins autour de 100 %, larges aux extrêmes.
constexpr std::array<double, 15> PALIERS = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0,  1.1, 1.2,
                                            1.33, 1.5, 1.7,  2.0, 2.4, 2.75, 3.0};
// Écart en dessous duquel deux niveaux sont le même palier (flottants relus
// depuis le moteur).
constexpr double EPSILON = 0.001;

}  // namespace

double zoom_suivant(double niveau, bool agrandir) {
  if (agrandir) {
    for (double p : PALIERS)
      if (p > niveau + EPSILON) return p;
    return ZOOM_MAX;
  }
  const auto palier =
      std::find_if(PALIERS.rbegin(), PALIERS.rend(), [&](double p) { return p < niveau - EPSILON; });
  if (palier != PALIERS.rend()) return *palier;
  return ZOOM_MIN;
}

// Autre, and any value outside the enumerators, falls through to the generic name.
std::string_view nom_autorisation(GenreAutorisation genre) {
  switch (genre) {
    case GenreAutorisation::Microphone:
      return "microphone";
    case GenreAutorisation::Camera:
      return "caméra";
    case GenreAutorisation::MicrophoneEtCamera:
      return "microphone et caméra";
    case GenreAutorisation::Ecran:
      return "écran";
    case GenreAutorisation::Notifications:
      return "notifications";
    case GenreAutorisation::Position:
      return "position";
    case GenreAutorisation::Peripheriques:
      return "périphériques";
    case GenreAutorisation::Autre:
      break;
  }
  return "autorisation";
}

// For host "example.org" and Camera, the result is "« example.org » demande à utiliser votre
// caméra.". A value outside the enumerators leaves quoi empty.
std::string question_autorisation(std::string_view hote, GenreAutorisation genre) {
  std::string_view quoi;
  switch (genre) {
    case GenreAutorisation::Microphone:
      quoi = "à utiliser votre microphone";
      break;
    case GenreAutorisation::Camera:
      quoi = "à utiliser votre caméra";
      break;
    case GenreAutorisation::MicrophoneEtCamera:
      quoi = "à utiliser votre microphone et votre caméra";
      break;
    case GenreAutorisation::Ecran:
      quoi = "à partager votre écran";
      break;
    case GenreAutorisation::Notifications:
      quoi = "à afficher des notifications";
      break;
    case GenreAutorisation::Position:
      quoi = "à connaître votre position";
      break;
    case GenreAutorisation::Peripheriques:
      quoi = "à voir la liste de vos microphones et caméras";
      break;
    case GenreAutorisation::Autre:
      quoi = "une autorisation";
      break;
  }
  std::string q = "« ";
  q += hote;
  q += " » demande ";
  q += quoi;
  q += ".";
  return q;
}

}  // namespace plateforme::inline bureau
