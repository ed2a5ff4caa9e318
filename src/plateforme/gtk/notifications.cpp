// Notifications de bureau : org.freedesktop.Notifications appelé directement
// en GDBus asynchrone (libnotify n'envoie qu'en synchrone). Le fil de
// l'interface n'attend jamais le serveur : un serveur lent, ou activé à la
// demande, ne fige ni les fenêtres ni l'icône. Les capacités du serveur sont
// demandées une fois, puis de nouveau quand un autre processus prend le nom ;
// chaque question au serveur a un délai court : un serveur qui ne répond pas
// ne retient pas les notifications (le délai D-Bus par défaut est de 25 s).
//
// Durées de vie : chaque rappel asynchrone tient sa propre référence sur
// l'état partagé, jamais un pointeur vers le moteur, et ne fait plus rien une
// fois le service fermé ; l'image jointe est une référence tenue (non
// flottante), qu'aucun envoi ne consomme.
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/gtk/notifications.hpp"

#include "plateforme/bureau/icones.hpp"
#include "plateforme/gtk/tenir.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

namespace {

constexpr const char* NOM_SERVICE = "org.freedesktop.Notifications";
constexpr const char* CHEMIN_SERVICE = "/org/freedesktop/Notifications";
// Délai de chaque question au serveur, en millisecondes.
constexpr gint DELAI_QUESTION_MS = 1000;

// Une chaîne D-Bus doit être de l'UTF-8 valide.
std::string utf8_valide(const std::string& t) {
  g_autofree gchar* v = g_utf8_make_valid(t.c_str(), static_cast<gssize>(t.size()));
  return std::string(v);
}

// Racines des thèmes d'icônes de la session, dans l'ordre de GTK :
// $XDG_DATA_HOME/icons, ~/.icons, puis chaque $XDG_DATA_DIRS/icons.
std::vector<std::string> racines_icones() {
  std::vector<std::string> racines;
  g_autofree gchar* utilisateur = g_build_filename(g_get_user_data_dir(), "icons", nullptr);
  g_autofree gchar* maison = g_build_filename(g_get_home_dir(), ".icons", nullptr);
  racines.emplace_back(utilisateur);
  racines.emplace_back(maison);
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
    g_autofree gchar* r = g_build_filename(*d, "icons", nullptr);
    racines.emplace_back(r);
  }
  return racines;
}

}  // namespace

struct Notifications::Etat {
  Objet<GDBusConnection> bus;
  std::string identifiant;  // entrée de bureau et icône du thème
  std::string nom;          // nom que l'utilisateur lit
  VariantTenu image;        // « image-data » prête (non flottante) ; nulle sans icône ou installé
  Objet<GCancellable> annulation;
  guint surveillance = 0;
  bool ferme = false;

  // Propriétaire du nom : inconnu tant que la surveillance n'a rien dit,
  // vide quand personne ne le tient.
  std::optional<std::string> proprietaire;
  // Capacité « body-markup » et le serveur (nom unique) qui l'a donnée.
  std::optional<std::pair<std::string, bool>> capacites;
  bool demande_en_cours = false;
  // Notifications qui attendent les capacités : (titre, corps).
  std::deque<std::pair<std::string, std::string>> file;

  // Une référence de plus sur l'état, à rendre par le rappel.
  static gpointer tenir(const std::shared_ptr<Etat>& e) { return new std::shared_ptr<Etat>(e); }
  static std::shared_ptr<Etat> reprendre(gpointer d) {
    std::unique_ptr<std::shared_ptr<Etat>> p(static_cast<std::shared_ptr<Etat>*>(d));
    return std::move(*p);
  }
  static void lacher(gpointer d) { delete static_cast<std::shared_ptr<Etat>*>(d); }

  void nouveau_proprietaire(std::string nom) {
    // Un autre serveur (ou plus aucun) : ses capacités sont à redemander.
    if (capacites && capacites->first != nom) capacites.reset();
    proprietaire = std::move(nom);
  }

  static void apparu(GDBusConnection*, const gchar*, const gchar* nom, gpointer d) {
    auto* e = static_cast<std::shared_ptr<Etat>*>(d);
    if ((*e)->ferme) return;
    (*e)->nouveau_proprietaire(nom != nullptr ? nom : "");
    // Un serveur qui tourne déjà est interrogé tout de suite : la première
    // notification (un appel entrant) n'attend pas ses capacités. Un serveur
    // activé à la demande n'est pas démarré pour autant : sans propriétaire,
    // la question attend la première notification.
    if (!(*e)->capacites) (*e)->demander_capacites(*e);
  }
  static void disparu(GDBusConnection*, const gchar*, gpointer d) {
    auto* e = static_cast<std::shared_ptr<Etat>*>(d);
    if (!(*e)->ferme) (*e)->nouveau_proprietaire("");
  }

  // Le nom bien connu, pas le propriétaire : un serveur activé à la demande
  // démarre à ce premier appel. Le message de réponse dit quel serveur a
  // répondu, d'où l'envoi par message plutôt que g_dbus_connection_call.
  void demander_capacites(const std::shared_ptr<Etat>& soi) {
    if (demande_en_cours) return;
    demande_en_cours = true;
    g_autoptr(GDBusMessage) m =
        g_dbus_message_new_method_call(NOM_SERVICE, CHEMIN_SERVICE, NOM_SERVICE, "GetCapabilities");
    g_dbus_connection_send_message_with_reply(bus, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, DELAI_QUESTION_MS, nullptr,
                                              annulation, &Etat::capacites_recues, tenir(soi));
  }

  static void capacites_recues(GObject* source, GAsyncResult* res, gpointer d) {
    std::shared_ptr<Etat> e = reprendre(d);
    g_autoptr(GDBusMessage) reponse =
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), res, nullptr);
    if (e->ferme) return;
    e->demande_en_cours = false;
    bool balise = false;
    bool lue = false;
    if (reponse != nullptr && g_dbus_message_get_message_type(reponse) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      GVariant* corps = g_dbus_message_get_body(reponse);  // appartient au message
      if (corps != nullptr && g_variant_is_of_type(corps, G_VARIANT_TYPE("(as)"))) {
        lue = true;
        g_autoptr(GVariant) liste = g_variant_get_child_value(corps, 0);
        GVariantIter iter;
        const gchar* cap = nullptr;
        g_variant_iter_init(&iter, liste);
        while (g_variant_iter_next(&iter, "&s", &cap))
          if (g_strcmp0(cap, "body-markup") == 0) balise = true;
      }
    }
    // Gardée pour ce serveur, sauf s'il a déjà cédé le nom entre-temps.
    // Sans réponse lisible (délai dépassé, erreur), le corps part sans
    // balisage ni échappement, et cela vaut pour le propriétaire actuel du
    // nom : un serveur muet ne retarde pas chaque notification. Un autre
    // propriétaire sera interrogé de nouveau.
    if (lue) {
      const char* serveur = g_dbus_message_get_sender(reponse);
      std::string nom = serveur != nullptr ? serveur : "";
      if (!e->proprietaire || *e->proprietaire == nom) e->capacites = std::make_pair(nom, balise);
    } else if (e->proprietaire) {
      e->capacites = std::make_pair(*e->proprietaire, false);
    }
    while (!e->file.empty()) {
      auto [titre, corps] = std::move(e->file.front());
      e->file.pop_front();
      e->envoyer(titre, corps, balise);
    }
  }

  void envoyer(const std::string& titre, std::string corps, bool balise) const {
    // Un serveur qui lit le balisage verrait « <b> » ou « & » d'un texte venu
    // d'une page comme du balisage : on l'échappe alors.
    if (balise) {
      g_autofree gchar* echappe = g_markup_escape_text(corps.c_str(), static_cast<gssize>(corps.size()));
      corps = echappe;
    }
    GVariantBuilder indices;
    g_variant_builder_init(&indices, G_VARIANT_TYPE("a{sv}"));
    // L'entrée de bureau installée porte l'identifiant : le démon y prend le
    // nom et l'icône de l'application.
    g_variant_builder_add(&indices, "{sv}", "desktop-entry", g_variant_new_string(identifiant.c_str()));
    // Programme non installé : on joint l'image compilée dans le programme.
    // « v » prend sa propre référence.
    if (image != nullptr) g_variant_builder_add(&indices, "{sv}", "image-data", image.get());
    GVariant* parametres = g_variant_new("(susssasa{sv}i)", nom.c_str(), 0u, identifiant.c_str(), titre.c_str(),
                                         corps.c_str(), nullptr, &indices, -1);
    chronologie::marquer("notification");
    // Sans rappel : aucune réponse attendue, un échec est abandonné sans trace.
    g_dbus_connection_call(bus, NOM_SERVICE, CHEMIN_SERVICE, NOM_SERVICE, "Notify", parametres, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, DELAI_QUESTION_MS, nullptr, nullptr, nullptr);
  }
};

Notifications::Notifications(GDBusConnection* bus, std::string identifiant_application,
                             std::string nom_application, std::optional<Image> icone)
    : etat_(std::make_shared<Etat>()) {
  Etat& e = *etat_;
  e.bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  e.identifiant = std::move(identifiant_application);
  e.nom = std::move(nom_application);
  e.annulation.reset(g_cancellable_new());
  // Installé ou non : vu une fois, à la naissance du service (peu après le
  // démarrage), jamais sur le chemin d'un appel.
  if (icone && !icone_dans_hicolor(racines_icones(), e.identifiant) && icone->largeur > 0 && icone->hauteur > 0 &&
      icone->rgba.size() == std::size_t{4} * icone->largeur * icone->hauteur) {
    GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icone->rgba.data(), icone->rgba.size(), 1);
    e.image.reset(g_variant_ref_sink(g_variant_new("(iiibii@ay)", static_cast<gint32>(icone->largeur),
                                                   static_cast<gint32>(icone->hauteur),
                                                   static_cast<gint32>(icone->largeur * 4), TRUE, 8, 4, octets)));
  }
  e.surveillance =
      g_bus_watch_name_on_connection(e.bus, NOM_SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE, &Etat::apparu,
                                     &Etat::disparu, Etat::tenir(etat_), &Etat::lacher);
}

Notifications::~Notifications() {
  // Les rappels encore en route tiennent l'état : ils le trouveront fermé.
  etat_->ferme = true;
  etat_->file.clear();
  g_cancellable_cancel(etat_->annulation);
  if (etat_->surveillance != 0) g_bus_unwatch_name(etat_->surveillance);
}

ResultatVide Notifications::notifier(const std::string& titre, const std::string& corps) {
  Etat& e = *etat_;
  std::string t = utf8_valide(titre);
  std::string c = utf8_valide(corps);
  if (e.capacites) {
    e.envoyer(t, std::move(c), e.capacites->second);
  } else {
    e.file.emplace_back(std::move(t), std::move(c));
    e.demander_capacites(etat_);
  }
  return {};
}

}  // namespace plateforme::gtk
