/*
 * Recognises a fixed list of URL schemes and keeps a short record of user gestures. A click or a
 * newly pressed key stamps the time and re-arms the gesture. prendre then accepts one request
 * within DELAI of that gesture and consumes it. Held keys are tracked so that auto-repeat does not
 * count as a fresh gesture.
 */
#include "plateforme/noyau/remise.hpp"

#include <algorithm>
#include <array>

namespace plateforme {

// An exact, case-sensitive match against the seven names: "https" is accepted, while "HTTPS" or an
// empty scheme is not.
bool schema_remis(std::string_view schema) {
  static constexpr std::array<std::string_view, 7> REMIS = {"http", "https", "mailto", "tel",
                                                            "sip",  "sips",  "callto"};
  return std::find(REMIS.begin(), REMIS.end(), schema) != REMIS.end();
}

void Gestes::clic(Instant t) {
  dernier_ = t;
  pris_ = false;
}

void Gestes::touche_enfoncee(unsigned code, Instant t) {
  auto* fin = tenues_ + nombre_tenues_;
  // Only a key that is not already held counts as a gesture, so a key kept down does not extend
  // the delay.
  if (std::find(tenues_, fin, code) != fin) return;  // répétition automatique
  // Plus de touches tenues qu'une main n'en tient : des relâchements perdus.
  if (nombre_tenues_ == TOUCHES_MAX) nombre_tenues_ = 0;
  tenues_[nombre_tenues_++] = code;
  clic(t);
}

void Gestes::touche_relachee(unsigned code) {
  auto* fin = tenues_ + nombre_tenues_;
  auto* it = std::find(tenues_, fin, code);
  if (it == fin) return;
  *it = tenues_[--nombre_tenues_];
}

void Gestes::oublier_touches() { nombre_tenues_ = 0; }

bool Gestes::prendre(Instant t) {
  // Refuses a second take of the same gesture, a time before the gesture, and anything more than
  // DELAI after it. Example: a click at t, then prendre(t + DELAI) gives true once, and a second
  // call gives false.
  if (pris_ || t < dernier_ || t - dernier_ > DELAI) return false;
  pris_ = true;
  return true;
}

}  // namespace plateforme
