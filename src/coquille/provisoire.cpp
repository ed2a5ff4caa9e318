// PROVISOIRE — à supprimer à l'intégration : définitions faibles des
// fonctions que les autres modules et le moteur GTK fournissent, pour que
// lib se lie et se teste avant leur arrivée. Les vraies l'emportent.
#include <memory>

#include "coquille/appairage.hpp"
#include "coquille/appels.hpp"
#include "coquille/enregistrements.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/mise_a_jour.hpp"
#include "coquille/zone.hpp"
#include "plateforme/moteur.hpp"

// Marks the definitions below as weak: when another object file supplies a strong definition of
// the same function, the linker keeps that one, and the weak one is used only when none is linked.
#define ORNIQ_FAIBLE __attribute__((weak))

// Tant que le moteur GTK n'est pas là (son en-tête arrive avec lui).
#if !__has_include("plateforme/gtk/moteur_gtk.hpp")
namespace plateforme::gtk {
// Compiled only when the GTK engine header is absent; in that case the engine returned is null.
std::unique_ptr<Moteur> creer_moteur() { return nullptr; }
}  // namespace plateforme::gtk
#endif

namespace orniq {

ORNIQ_FAIBLE std::string ecrire_configuration(const Configuration& c) {
  // The JSON is written by hand: strings go through Json(...).dump() so that quotes and escapes
  // are applied, and nature becomes one of two fixed words, demonstration or production.
  return "{\"url\":" + plateforme::Json(c.url).dump() + ",\"instance\":" + plateforme::Json(c.instance).dump() +
         ",\"nature\":\"" + (c.nature == Nature::Demonstration ? "demonstration" : "production") +
         "\",\"nom\":" + plateforme::Json(c.nom).dump() + "}";
}

ORNIQ_FAIBLE std::string ecrire_instance_verifiee(const InstanceVerifiee& v) {
  // demonstration is written as a bare true or false; the other three fields go through dump.
  return "{\"url\":" + plateforme::Json(v.url).dump() + ",\"instance\":" + plateforme::Json(v.instance).dump() +
         ",\"numero\":" + plateforme::Json(v.numero).dump() +
         ",\"demonstration\":" + (v.demonstration ? "true" : "false") + "}";
}

namespace fenetre {

ORNIQ_FAIBLE plateforme::ResultatVide creer_fenetre_principale(const plateforme::Application& app, bool minimise) {
  plateforme::ConstructeurFenetre c;
  c.label = LABEL_PRINCIPAL;
  c.adresse = plateforme::PageLocale{"appairage.html"};
  c.titre = TITRE_PAR_DEFAUT;
  // With --minimise the window is built invisible, still on the pairing page.
  c.visible = !minimise;
  auto f = app.construire_fenetre(std::move(c));
  if (!f) return std::unexpected(f.error());
  return {};
}

ORNIQ_FAIBLE void afficher(const plateforme::Application& app) {
  auto f = app.fenetre(LABEL_PRINCIPAL);
  // Without a window under the main label nothing happens; otherwise it is shown, unminimised and
  // focused, and each result is ignored.
  if (!f) return;
  (void)f->montrer();
  (void)f->desminimiser();
  (void)f->focaliser();
}

ORNIQ_FAIBLE plateforme::ResultatVide reessayer(const plateforme::Application&) { return {}; }
ORNIQ_FAIBLE void changer_d_instance(const plateforme::Application&) {}

}  // namespace fenetre

namespace appairage {
ORNIQ_FAIBLE plateforme::Resultat<InstanceVerifiee> verifier_adresse(std::string) {
  // Both pairing commands always fail here, so the page receives a rejection with this text.
  return plateforme::echec("verification indisponible");
}
ORNIQ_FAIBLE plateforme::Resultat<Configuration> appairer(const plateforme::Application&, std::string) {
  return plateforme::echec("appairage indisponible");
}
}  // namespace appairage

namespace appels {
ORNIQ_FAIBLE void DernierAppel::gerer(plateforme::ConstructeurApplication& constructeur) {
  constructeur.gerer(std::make_shared<DernierAppel>());
}
ORNIQ_FAIBLE void appel_entrant(const plateforme::Application&, std::string) {}
ORNIQ_FAIBLE void fin_appel(const plateforme::Application&) {}
}  // namespace appels

namespace zone {
ORNIQ_FAIBLE plateforme::ResultatVide construire_zone(const plateforme::Application&) { return {}; }
}  // namespace zone

namespace mise_a_jour {
ORNIQ_FAIBLE void EnAttente::gerer(const plateforme::Application& app) { app.gerer(std::make_shared<EnAttente>()); }
// Returns at once, so the watcher task started by setup ends immediately.
ORNIQ_FAIBLE void surveiller_mises_a_jour(const plateforme::Application&) {}
}  // namespace mise_a_jour

}  // namespace orniq
