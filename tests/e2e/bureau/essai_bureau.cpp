// Petit programme d'essai des services de bureau : une fenêtre "main", l'icône
// et ses sept entrées, et une ligne sur la sortie pour chaque événement reçu.
// Usage : essai_bureau <dossier de configuration> [--cache]
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/parametres.hpp"
#include "plateforme/gtk/demarrage.hpp"
#include "plateforme/gtk/geometrie.hpp"
#include "plateforme/gtk/menus.hpp"
#include "plateforme/gtk/notifications.hpp"
#include "plateforme/gtk/zone_sni.hpp"

using namespace plateforme;
using namespace plateforme::gtk;

namespace {

// Maps a button to the word printed on "icone clic" lines. The final "?" is reached only for a
// value outside the three listed cases.
const char* nom_bouton(Bouton b) {
  switch (b) {
    case Bouton::Gauche:
      return "gauche";
    case Bouton::Droit:
      return "droit";
    case Bouton::Milieu:
      return "milieu";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering sends each printf line to a piped reader as soon as it ends, instead of holding
  // it until the buffer fills or the program exits.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Without a configuration folder the program exits with code 2 before touching GTK.
  if (argc < 2) return 2;
  const std::string dossier = argv[1];
  // "--cache" is recognised only as the second argument, and any other value there is ignored.
  const bool cache = argc > 2 && std::string(argv[2]) == "--cache";
  gtk_init(&argc, &argv);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenetre), "essai-bureau");
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 640, 480);
  Geometrie geometrie(dossier, 0x37);
  // The window is registered under the label "main" before it is shown, and "quitter" saves it
  // under the same label.
  geometrie.a_la_creation(GTK_WINDOW(fenetre), "main");
  // With --cache the window stays hidden, but the icon and menu are still built and the main loop
  // still runs.
  if (!cache) gtk_widget_show(fenetre);

  Demarrage demarrage{"ORNIQ", "/opt/Orniq Essai/orniq", {"--minimise"}};
  // An unreadable autostart state counts as inactive. This value seeds the checkbox and the "pret"
  // line.
  const bool actif = demarrage.actif().value_or(false);

  Menus menus;
  using G = DescriptionElement::Genre;
  // The fourth field of "mise-a-jour" starts false, and "changer" later turns it on through
  // menus.activer.
  const DescriptionElement elements[] = {
      {G::Element, "ouvrir", "Ouvrir", true, false},
      {G::Element, "changer", "Changer d'instance…", true, false},
      {G::Separateur, "", "", true, false},
      {G::Case, "demarrage", "Démarrer avec la session", true, actif},
      {G::Element, "mise-a-jour", "Aucune mise à jour en attente", false, false},
      {G::Separateur, "", "", true, false},
      {G::Element, "quitter", "Quitter", true, false},
  };
  // Only entries with a non-empty id land here, so separators are left out, while every entry,
  // separators included, goes into c.menu in table order.
  std::map<std::string, std::uint64_t> ids;
  ConstructeurIcone c;
  c.id = "principal";
  c.infobulle = "ORNIQ";
  c.menu_sur_clic_gauche = false;
  for (const auto& d : elements) {
    auto id = menus.creer(d);
    // A failed entry prints "erreur" and exits with code 1 before any icon exists.
    if (!id) {
      std::printf("erreur %s\n", id.error().c_str());
      return 1;
    }
    if (!d.id.empty()) ids[d.id] = *id;
    c.menu.emplace_back(nullptr, *id);
  }
  // Icône 32×32 : pixel (x, y) = (x*8, y*8, 0x40, 0xFF) en RGBA.
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each pixel is four bytes at offset (y*32+x)*4. For example, pixel (31, 2) sits at 8316 and
      // gets (248, 16, 64, 255). The largest x*8 is 248, so no channel overflows a byte.
      auto* p = &rgba[(y * 32 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 8);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = 0x40;
      p[3] = 0xFF;
    }
  c.image = Image{32, 32, rgba};

  // Both are declared before the lambda because it captures them by reference. icone is filled
  // only once creer succeeds.
  std::unique_ptr<IconeSni> icone;
  std::unique_ptr<Notifications> notifications;
  auto sur_menu = [&](std::string id) {
    std::printf("menu %s\n", id.c_str());
    if (id == "demarrage") {
      // Comme la coquille : la coche est déjà basculée ; remise en place sur échec.
      const bool voulu = menus.coche(ids["demarrage"]).value_or(false);
      auto r = voulu ? demarrage.activer() : demarrage.desactiver();
      if (!r) {
        (void)menus.cocher(ids["demarrage"], !voulu);
        std::printf("demarrage echec %s\n", r.error().c_str());
      } else {
        std::printf("demarrage %d\n", voulu ? 1 : 0);
      }
    } else if (id == "ouvrir") {
      // The session bus is opened on the first "ouvrir". If it cannot be reached, notifications
      // stays null and the next click tries again.
      if (!notifications) {
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus)
          notifications = std::make_unique<Notifications>(bus, orniq::config::IDENTIFIANT, orniq::config::PRODUIT,
                                                          std::nullopt);
      }
      auto r = notifications ? notifications->notifier("Appel entrant", "<b>0601 & co</b>")
                             : ResultatVide(echec("bus de session indisponible"));
      // Prints "ok" or the error text, and never exits on failure.
      std::printf("notification %s\n", r ? "ok" : r.error().c_str());
    } else if (id == "changer") {
      (void)icone->definir_infobulle("Appel entrant · 0601");
      (void)menus.definir_texte(ids["mise-a-jour"], "Installer la mise à jour 9.9.9");
      (void)menus.activer(ids["mise-a-jour"], true);
      // The three updates ignore their results, so "change" is printed even if one of them failed.
      std::printf("change\n");
    } else if (id == "quitter") {
      // Geometry is saved while the window still exists, before the loop stops.
      geometrie.enregistrer({{GTK_WINDOW(fenetre), "main"}});
      gtk_main_quit();
    }
  };
  auto sur_evenement = [](const EvenementIcone& e) {
    std::printf("icone clic %s %s\n", nom_bouton(e.bouton), e.etat == EtatBouton::Haut ? "haut" : "bas");
  };
  auto r = IconeSni::creer(menus, c, orniq::config::IDENTIFIANT, sur_menu, sur_evenement);
  if (!r) {
    std::printf("erreur %s\n", r.error().c_str());
    return 1;
  }
  icone = std::move(*r);
  // "pret" signals that the icon exists and gives the initial autostart state.
  std::printf("pret %d\n", actif ? 1 : 0);
  gtk_main();
  // Runs after gtk_main returns. The icon is released before the window is destroyed and before
  // "fin" is printed.
  icone.reset();
  gtk_widget_destroy(fenetre);
  std::printf("fin\n");
  return 0;
}
