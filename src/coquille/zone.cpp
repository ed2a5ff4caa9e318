/*
 * Builds the notification-area icon with its menu and routes menu choices and icon clicks.
 * construire_zone creates the menu entries, including two separators, and stores the update entry
 * as shared state so the update cycle can later relabel and enable it. The menu callback goes to
 * menu_zone with the startup checkbox captured, and icon events go to clic_zone.
 * basculer_demarrage keeps that checkbox in line with the system setting, and infobulle_zone
 * changes the tooltip only once the icon exists.
 */
#include "coquille/zone.hpp"

#include <array>

#include "coquille/fenetre.hpp"
#include "coquille/mise_a_jour.hpp"

namespace orniq::zone {

using plateforme::Application;
using plateforme::DescriptionElement;
using Genre = plateforme::DescriptionElement::Genre;

plateforme::ResultatVide construire_zone(const Application& app) {
  auto ouvrir = app.creer_element_menu({Genre::Element, "ouvrir", "Ouvrir", true, false});
  if (!ouvrir) return std::unexpected(ouvrir.error());
  auto changer = app.creer_element_menu({Genre::Element, "changer", "Changer d'instance\u2026", true, false});
  if (!changer) return std::unexpected(changer.error());
  // The startup checkbox starts from the current system setting, or unchecked if that setting
  // cannot be read.
  auto actif = app.demarrage_actif();
  auto demarrage = app.creer_element_menu(
      {Genre::Case, "demarrage", "D\u00E9marrer avec Windows", true, actif.value_or(false)});
  if (!demarrage) return std::unexpected(demarrage.error());
  auto mise_a_jour =
      app.creer_element_menu({Genre::Element, "mise-a-jour", "Aucune mise \u00E0 jour en attente", false, false});
  if (!mise_a_jour) return std::unexpected(mise_a_jour.error());
  auto quitter = app.creer_element_menu({Genre::Element, "quitter", "Quitter", true, false});
  if (!quitter) return std::unexpected(quitter.error());
  std::array<plateforme::ElementMenu, 2> separateurs;
  for (auto& s : separateurs) {
    auto e = app.creer_element_menu({Genre::Separateur, "", "", true, false});
    if (!e) return std::unexpected(e.error());
    s = *e;
  }

  // Kept in application state so that EntreeMiseAJour::chercher can reach it later from the
  // watcher task.
  mise_a_jour::EntreeMiseAJour::gerer(app, *mise_a_jour);

  const auto& icone = app.description().icone;
  // construire_contexte sets the icon only when the embedded file exists, so without that file the
  // program stops here.
  if (!icone) plateforme::fatal("icone de l'application");

  plateforme::ConstructeurIcone c;
  c.id = ID_ICONE;
  c.image = *icone;
  c.infobulle = fenetre::titre_courant(fenetre::EtatAppairage::obtenir(app));
  c.menu = {*ouvrir, *changer, separateurs[0], *demarrage, *mise_a_jour, separateurs[1], *quitter};
  // A left click does not open the menu; clic_zone shows the window instead.
  c.menu_sur_clic_gauche = false;
  // The captured checkbox handle is the one that basculer_demarrage reads and, on failure,
  // reverts.
  c.sur_menu = [app, coche = *demarrage](std::string_view id) { menu_zone(coche, app, id); };
  c.sur_evenement = [app](const plateforme::EvenementIcone& e) { clic_zone(app, e); };
  return app.construire_icone(std::move(c));
}

void menu_zone(const plateforme::ElementMenu& demarrage, const Application& app, std::string_view id) {
  if (id == "ouvrir") {
    fenetre::afficher(app);
  } else if (id == "changer") {
    fenetre::changer_d_instance(app);
  } else if (id == "demarrage") {
    basculer_demarrage(app, demarrage);
  } else if (id == "mise-a-jour") {
    // Installing downloads and installs, so it runs on a task; its result is dropped here because
    // installer_mise_a_jour sends its own notification on failure.
    app.lancer_tache([app] { (void)mise_a_jour::installer_mise_a_jour(app); });
  } else if (id == "quitter") {
    app.quitter(0);
  }
}

void clic_zone(const Application& app, const plateforme::EvenementIcone& e) {
  // Only the release of the left button shows the window, so a single click acts once and not on
  // both press and release.
  if (e.genre == plateforme::GenreEvenementIcone::Clic && e.bouton == plateforme::Bouton::Gauche &&
      e.etat == plateforme::EtatBouton::Haut)
    fenetre::afficher(app);
}

void basculer_demarrage(const Application& app, const plateforme::ElementMenu& demarrage) {
  // The current check state is taken as the wanted setting; if enabling or disabling fails, the
  // box is set back, so a checked box whose activation fails becomes unchecked again.
  bool voulu = demarrage.coche().value_or(false);
  auto r = voulu ? app.activer_demarrage() : app.desactiver_demarrage();
  if (!r) (void)demarrage.cocher(!voulu);
}

void infobulle_zone(const Application& app, std::string texte) {
  // Does nothing until construire_zone has built the icon under ID_ICONE.
  if (!app.icone_existe(ID_ICONE)) return;
  (void)app.definir_infobulle(ID_ICONE, std::move(texte));
}

}  // namespace orniq::zone
