// Règles pures des pages dans les fenêtres : paliers du zoom et textes des
// demandes d'autorisation posées à l'utilisateur. Sans GTK.
#pragma once

#include <string>
#include <string_view>

namespace plateforme::inline bureau {

inline constexpr double ZOOM_MIN = 0.3;
inline constexpr double ZOOM_MAX = 3.0;

// Palier suivant (vers le haut ou le bas) à partir d'un niveau quelconque,
// borné à [ZOOM_MIN, ZOOM_MAX] ; un niveau hors des paliers rejoint le plus
// proche dans le sens demandé.
double zoom_suivant(double niveau, bool agrandir);

// Ce qu'une page demande, tel que l'utilisateur le lit.
enum class GenreAutorisation {
  Microphone,
  Camera,
  MicrophoneEtCamera,
  Ecran,
  Notifications,
  Position,
  Peripheriques,  // la liste des micros et caméras
  Autre,
};

// « microphone », « caméra »… : le nom court de ce qui est demandé.
std::string_view nom_autorisation(GenreAutorisation genre);
// Question du dialogue : nomme l'hôte et ce qu'il demande.
std::string question_autorisation(std::string_view hote, GenreAutorisation genre);

}  // namespace plateforme::inline bureau
