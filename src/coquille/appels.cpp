/*
 * Handles the incoming-call and call-end events. DernierAppel, registered as application state,
 * keeps the time of the last accepted call behind a lock. appel_entrant uses that time to drop
 * repeat calls, then shows the window, sets the zone tooltip and sends a notification. fin_appel
 * restores the tooltip to the current pairing title.
 */
#include "coquille/appels.hpp"

#include <memory>

#include "coquille/fenetre.hpp"
#include "coquille/zone.hpp"
#include "plateforme/texte/utf8.hpp"

namespace orniq::appels {

using plateforme::premiers_caracteres;

void DernierAppel::gerer(plateforme::ConstructeurApplication& constructeur) {
  constructeur.gerer(std::make_shared<DernierAppel>());
}

DernierAppel& DernierAppel::obtenir(const plateforme::Application& app) { return app.etat<DernierAppel>(); }

void appel_entrant(const plateforme::Application& app, const std::string& numero) {
  std::string garde(premiers_caracteres(numero, LONGUEUR_MAX_NUMERO));
  bool accepte = DernierAppel::obtenir(app).instant_accepte.avec(
      [&](std::optional<std::chrono::steady_clock::time_point>& instant) {
        auto maintenant = app.maintenant();
        if (instant) {
          auto ecoule =
              maintenant > *instant ? maintenant - *instant : std::chrono::steady_clock::duration::zero();
          if (std::chrono::duration_cast<std::chrono::seconds>(ecoule) < ANTI_REBOND_APPEL) return false;
        }
        instant = maintenant;
        return true;
      });
  if (!accepte) return;
  fenetre::afficher(app);
  zone::infobulle_zone(app, "Appel entrant \u00B7 " + garde);
  (void)app.notifier("Appel entrant", garde);
}

void fin_appel(const plateforme::Application& app) {
  zone::infobulle_zone(app, fenetre::titre_courant(fenetre::EtatAppairage::obtenir(app)));
}

}  // namespace orniq::appels
