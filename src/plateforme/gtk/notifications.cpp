// Notifications de bureau : org.freedesktop.Notifications appelé directement
// en GDBus asynchrone. Le fil de l'interface n'attend jamais le serveur : un
// serveur lent (ou activé à la demande) ne fige ni les fenêtres ni l'icône.
// Les capacités du serveur sont demandées une fois, puis de nouveau quand un
// autre processus prend le nom du service.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

namespace {

constexpr const char* NOM_SERVICE = "org.freedesktop.Notifications";
constexpr const char* CHEMIN_SERVICE = "/org/freedesktop/Notifications";

std::string utf8_valide(const std::string& t) {
  gchar* v = g_utf8_make_valid(t.c_str(), static_cast<gssize>(t.size()));
  std::string r = v;
  g_free(v);
  return r;
}

struct EnAttente {
  std::string titre, corps;
};

// Un seul service par processus, vivant jusqu'à la fin (le bus aussi).
struct ServiceNotifications {
  GDBusConnection* bus = nullptr;
  std::string identifiant;
  std::optional<Image> icone;
  guint surveillance = 0;
  std::string proprietaire;  // nom unique du serveur, vide quand il n'y en a pas
  std::uint64_t generation = 0;
  std::optional<bool> balisage;  // capacité « body-markup », inconnue d'abord
  bool demande_en_cours = false;
  std::deque<EnAttente> file;

  // Un autre serveur (ou plus de serveur) : ses capacités sont à redemander.
  void changement(const char* nouveau) {
    std::string n = nouveau != nullptr ? nouveau : "";
    if (n == proprietaire) return;
    proprietaire = n;
    ++generation;
    balisage.reset();
  }

  static void apparu(GDBusConnection*, const gchar*, const gchar* proprietaire, gpointer d) {
    static_cast<ServiceNotifications*>(d)->changement(proprietaire);
  }
  static void disparu(GDBusConnection*, const gchar*, gpointer d) {
    static_cast<ServiceNotifications*>(d)->changement(nullptr);
  }

  void demander_capacites() {
    if (demande_en_cours) return;
    demande_en_cours = true;
    // Le nom bien connu, pas le propriétaire : un serveur activé à la demande
    // démarre à ce premier appel.
    auto* gen = new std::uint64_t(generation);
    g_dbus_connection_call(bus, NOM_SERVICE, CHEMIN_SERVICE, NOM_SERVICE, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &ServiceNotifications::capacites_recues, gen);
  }

  static void capacites_recues(GObject* source, GAsyncResult* res, gpointer d) {
    std::unique_ptr<std::uint64_t> gen(static_cast<std::uint64_t*>(d));
    ServiceNotifications& s = instance();
    s.demande_en_cours = false;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    bool balise = false;
    if (r != nullptr) {
      GVariantIter* iter = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(r, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &cap))
        if (g_strcmp0(cap, "body-markup") == 0) balise = true;
      g_variant_iter_free(iter);
      g_variant_unref(r);
    }
    // Sans réponse, le corps part sans échappement (le cas sûr pour un
    // serveur qui ne lit pas de balisage) ; on redemandera la prochaine fois.
    if (r != nullptr && *gen == s.generation) s.balisage = balise;
    while (!s.file.empty()) {
      EnAttente n = std::move(s.file.front());
      s.file.pop_front();
      s.envoyer(n, balise);
    }
  }

  GVariant* donnees_image() const {
    if (!icone || icone->largeur == 0 || icone->rgba.size() != std::size_t{4} * icone->largeur * icone->hauteur)
      return nullptr;
    GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icone->rgba.data(), icone->rgba.size(), 1);
    return g_variant_new("(iiibii@ay)", static_cast<gint32>(icone->largeur), static_cast<gint32>(icone->hauteur),
                         static_cast<gint32>(icone->largeur * 4), TRUE, 8, 4, octets);
  }

  void envoyer(const EnAttente& n, bool balise) {
    std::string corps = n.corps;
    // Un serveur qui lit le balisage verrait « <b> » ou « & » d'un texte venu
    // d'une page comme du balisage : on l'échappe alors.
    if (balise) {
      gchar* e = g_markup_escape_text(corps.c_str(), static_cast<gssize>(corps.size()));
      corps = e;
      g_free(e);
    }
    GVariantBuilder indices;
    g_variant_builder_init(&indices, G_VARIANT_TYPE("a{sv}"));
    // L'entrée de bureau installée porte l'identifiant : le démon y prend le
    // nom et l'icône de l'application.
    g_variant_builder_add(&indices, "{sv}", "desktop-entry", g_variant_new_string(identifiant.c_str()));
    // Programme non installé : l'icône du thème est introuvable, on joint
    // l'image compilée dans le programme.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr || !gtk_icon_theme_has_icon(theme, identifiant.c_str())) {
      if (GVariant* image = donnees_image()) g_variant_builder_add(&indices, "{sv}", "image-data", image);
    }
    GVariant* parametres = g_variant_new("(susssasa{sv}i)", identifiant.c_str(), 0u, identifiant.c_str(),
                                         n.titre.c_str(), corps.c_str(), nullptr, &indices, -1);
    // Réponse ignorée : une notification qui échoue est abandonnée sans trace.
    g_dbus_connection_call(bus, NOM_SERVICE, CHEMIN_SERVICE, NOM_SERVICE, "Notify", parametres,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static ServiceNotifications& instance() {
    static ServiceNotifications* s = new ServiceNotifications();
    return *s;
  }
};

}  // namespace

ResultatVide notifier(const std::string& identifiant_application, const std::optional<Image>& icone,
                      const std::string& titre, const std::string& corps) {
  ServiceNotifications& s = ServiceNotifications::instance();
  if (s.bus == nullptr) {
    // Le bus de session est déjà ouvert par l'application : pas d'attente ici.
    s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (s.bus == nullptr) return echec("service de notifications indisponible");
    s.identifiant = identifiant_application;
    s.icone = icone;
    s.surveillance = g_bus_watch_name_on_connection(s.bus, NOM_SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &ServiceNotifications::apparu, &ServiceNotifications::disparu,
                                                    nullptr, nullptr);
  }
  // Une chaîne D-Bus doit être de l'UTF-8 valide.
  EnAttente n{utf8_valide(titre), utf8_valide(corps)};
  if (s.balisage) {
    s.envoyer(n, *s.balisage);
  } else {
    s.file.push_back(std::move(n));
    s.demander_capacites();
  }
  return {};
}

}  // namespace plateforme::gtk
