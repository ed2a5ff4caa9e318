// Icône de la zone de notification : un StatusNotifierItem à nous sur le bus
// de session, son menu exporté par dbusmenu. Les bibliothèques AppIndicator
// ne voient pas le clic gauche (Activate), d'où cette implémentation.
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "plateforme/gtk/menus_interne.hpp"
#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/gtk/tenir.hpp"
#include "plateforme/gtk/zone_sni.hpp"

namespace plateforme::gtk {

namespace {

// The menu is exported at CHEMIN_MENU, and the Menu property returns this same path so the host
// can find it.
constexpr const char* CHEMIN_ICONE = "/StatusNotifierItem";
constexpr const char* CHEMIN_MENU = "/MenuBar";
// Bus name watched in demarrer; each time an owner appears, the item registers with it and follows
// its host signals.
constexpr const char* NOM_OBSERVATEUR = "org.kde.StatusNotifierWatcher";

// demarrer parses this once and registers its single interface at CHEMIN_ICONE. Property reads go
// to propriete and method calls go to methode. Of the signals, only NewToolTip and NewTitle are
// ever emitted.
constexpr const char* INTROSPECTION = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// g_variant_new_string requires valid UTF-8, so invalid byte sequences are replaced before any
// text reaches the Title or ToolTip properties.
std::string utf8_valide(const std::string& t) {
  g_autofree gchar* v = g_utf8_make_valid(t.c_str(), static_cast<gssize>(t.size()));
  return std::string(v);
}

// Each bus handle stays zero or null until its step in demarrer succeeds. The destructor therefore
// undoes exactly the steps that completed, even after demarrer fails halfway.
class IconeSniGtk final : public IconeSni {
 public:
  IconeSniGtk(Menus& menus, std::string id, const std::string& infobulle, bool menu_sur_clic_gauche,
              std::function<void(std::string)> sur_menu, std::function<void(const EvenementIcone&)> sur_evenement)
      : menus_(menus.interne()),
        id_(std::move(id)),
        infobulle_(utf8_valide(infobulle)),
        menu_sur_clic_gauche_(menu_sur_clic_gauche),
        sur_menu_(std::move(sur_menu)),
        sur_evenement_(std::move(sur_evenement)) {}

  // Retirée du bus d'abord ; les références se rendent ensuite, dans
  // l'ordre inverse des membres (menu exporté, puis sa racine, puis le bus).
  ~IconeSniGtk() override {
    // Cleared first, because the lambda captures this; a menu activation after destruction must
    // not reach a freed object.
    menus_.sur_activation = nullptr;
    // The name watch is dropped before desabonner, so observateur_apparu cannot subscribe again
    // afterwards.
    if (surveillance_ != 0) g_bus_unwatch_name(surveillance_);
    desabonner();
    // Cancelling makes any pending Get finish with a null result, so hote_lu never touches the
    // destroyed object.
    if (annulation_ != nullptr) g_cancellable_cancel(annulation_);
    if (enregistrement_ != 0) g_dbus_connection_unregister_object(bus_, enregistrement_);
    if (nom_pris_) {
      // Synchronous call with a 1000 ms timeout. The reply is ignored, because nothing more can be
      // done at this point.
      g_autoptr(GVariant) r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", nom_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    }
  }

  // Steps run in order: pixels, bus, menu, exported object, bus name, watch. Each later step
  // depends on the bus, and the name is announced to the watcher only once the object answers.
  ResultatVide demarrer(const std::vector<ElementMenu>& menu, const Image& image) {
    // Pixels ARGB32 en ordre réseau, comme le veut IconPixmap.
    if (image.largeur > 0 && image.hauteur > 0) {
      // For a 22×22 image, n = 484, so rgba must hold exactly 1936 bytes.
      const std::size_t n = std::size_t{image.largeur} * image.hauteur;
      if (image.rgba.size() != n * 4) return echec("image de l'icône mal formée");
      argb_.resize(n * 4);
      // Each pixel R,G,B,A becomes A,R,G,B. For example, opaque red 255,0,0,255 becomes
      // 255,255,0,0, which is big-endian ARGB32.
      for (std::size_t i = 0; i < n; ++i) {
        argb_[i * 4 + 0] = image.rgba[i * 4 + 3];
        argb_[i * 4 + 1] = image.rgba[i * 4 + 0];
        argb_[i * 4 + 2] = image.rgba[i * 4 + 1];
        argb_[i * 4 + 3] = image.rgba[i * 4 + 2];
      }
      // When the image is empty, argb_ stays empty and pixmaps returns an empty array.
      largeur_ = static_cast<int>(image.largeur);
      hauteur_ = static_cast<int>(image.hauteur);
    }

    ErreurGlib erreur;
    // sortie frees any error held from a previous step and passes the out-parameter slot.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, erreur.sortie()));
    if (bus_ == nullptr) return echec_glib(erreur, "bus de session indisponible");

    // Le menu, dans l'ordre donné.
    racine_.reset(dbusmenu_menuitem_new());
    // Every element must already exist in menus_. A false return from child_append aborts the
    // start.
    for (const auto& el : menu) {
      auto* e = menus_.trouver(el.id_interne());
      if (e == nullptr) return echec("élément de menu inconnu");
      if (!dbusmenu_menuitem_child_append(racine_, e->element)) return echec("élément de menu déjà placé");
    }
    serveur_.reset(dbusmenu_server_new(CHEMIN_MENU));
    dbusmenu_server_set_root(serveur_, racine_);
    // Installed only once the server exists; menu choices are forwarded to sur_menu_ when it is
    // set.
    menus_.sur_activation = [this](const std::string& id) {
      if (sur_menu_) sur_menu_(id);
    };

    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(INTROSPECTION, erreur.sortie());
    if (info == nullptr) return echec_glib(erreur, "interface de l'icône illisible");
    // Static and shared by all instances; the user data this tells them apart. No set_property
    // entry is given, because every property is read-only.
    static const GDBusInterfaceVTable table = {&IconeSniGtk::methode, &IconeSniGtk::propriete, nullptr, {}};
    enregistrement_ = g_dbus_connection_register_object(bus_, CHEMIN_ICONE, info->interfaces[0], &table, this,
                                                        nullptr, erreur.sortie());
    if (enregistrement_ == 0) return echec_glib(erreur, "objet de l'icône impossible à exporter");

    // The suffix is fixed, so only one item per process can own the name. For process 4321, the
    // name is org.kde.StatusNotifierItem-4321-1.
    nom_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE, so the call never waits in the owner queue.
    g_autoptr(GVariant) r =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", nom_.c_str(), 4u /* ne pas attendre */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, erreur.sortie());
    if (r == nullptr) return echec_glib(erreur, "nom de l'icône indisponible");
    guint reponse = 0;
    g_variant_get(r, "(u)", &reponse);
    // Reply 1 means primary owner and 4 means already owner. Replies 2 (queued) and 3 (exists) are
    // failures.
    if (reponse != 1 && reponse != 4) return echec("nom de l'icône déjà pris");
    // Set only after success, so the destructor releases only a name this object holds.
    nom_pris_ = true;

    // Chaque (ré)apparition de l'hôte de la zone : on s'y inscrit.
    annulation_.reset(g_cancellable_new());
    // The watch calls observateur_apparu at once if the watcher is already there, and again on
    // every reappearance. annulation_ exists beforehand so hote_lu calls can be cancelled.
    surveillance_ = g_bus_watch_name_on_connection(bus_, NOM_OBSERVATEUR, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &IconeSniGtk::observateur_apparu,
                                                   &IconeSniGtk::observateur_disparu, this, nullptr);
    return {};
  }

  // This is the last known state, kept up to date by the watch callbacks, the watcher signals and
  // hote_lu.
  bool hote_present() const override { return hote_present_; }

  ResultatVide definir_infobulle(const std::string& texte) override {
    infobulle_ = utf8_valide(texte);
    // Title and ToolTip both read infobulle_, so both change signals are sent and the host
    // re-reads them.
    emettre("NewToolTip");
    emettre("NewTitle");
    return {};
  }

 private:
  static ResultatVide echec_glib(const GError* e, const char* defaut) {
    // A failed call may leave no GError, in which case only the default text is reported.
    if (e == nullptr) return echec(defaut);
    return echec(std::string(defaut) + " : " + texte_erreur(e, defaut));
  }

  void emettre(const char* signal) {
    // A null destination broadcasts the signal; these change signals carry no arguments.
    g_dbus_connection_emit_signal(bus_, nullptr, CHEMIN_ICONE, "org.kde.StatusNotifierItem", signal, nullptr,
                                  nullptr);
  }

  // Builds a new a(iiay) value on each read: one entry of width, height and bytes, or an empty
  // array when there is no image.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!argb_.empty()) {
      GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", largeur_, hauteur_, octets);
    }
    return g_variant_builder_end(&b);
  }

  // Returns a new floating variant for each read. The names not handled explicitly (icon, theme
  // and movie names) fall through to an empty string at the end.
  static GVariant* propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom,
                             GError**, gpointer donnees) {
    auto* s = static_cast<IconeSniGtk*>(donnees);
    const std::string p = nom;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(s->id_.c_str());
    if (p == "Title") return g_variant_new_string(s->infobulle_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return s->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip") {
      // Fields in order: icon name (empty), pixmaps (none), title (infobulle_), description
      // (empty).
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           s->infobulle_.c_str(), "");
    }
    // When true, the host opens the menu on a primary click instead of calling Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(s->menu_sur_clic_gauche_);
    if (p == "Menu") return g_variant_new_object_path(CHEMIN_MENU);
    return g_variant_new_string("");  // noms d'icônes et d'animation : aucun
  }

  // The x, y coordinates and the Scroll arguments are ignored. Scroll and unknown methods receive
  // an empty reply and nothing else.
  static void methode(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer donnees) {
    auto* s = static_cast<IconeSniGtk*>(donnees);
    const std::string m = nom;
    // Répondre d'abord : l'hôte n'attend pas le gestionnaire.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Un clic complet : appui puis relâchement. Activate est le clic gauche ;
    // l'hôte ouvre le menu lui-même sur le clic droit (ContextMenu).
    Bouton b;
    // Activate maps to the left button, SecondaryActivate to the middle one and ContextMenu to the
    // right one.
    if (m == "Activate")
      b = Bouton::Gauche;
    else if (m == "SecondaryActivate")
      b = Bouton::Milieu;
    else if (m == "ContextMenu")
      b = Bouton::Droit;
    else
      return;
    if (!s->sur_evenement_) return;
    // A copy, so the second call still has a valid callback even if the first one destroys the
    // icon.
    const auto f = s->sur_evenement_;
    f(EvenementIcone{GenreEvenementIcone::Clic, b, EtatBouton::Bas});
    f(EvenementIcone{GenreEvenementIcone::Clic, b, EtatBouton::Haut});
  }

  // Registration is fire-and-forget, with no callback. The presence flag is set optimistically and
  // then corrected by the asynchronous Get of IsStatusNotifierHostRegistered.
  static void observateur_apparu(GDBusConnection* bus, const gchar*, const gchar* proprietaire,
                                 gpointer donnees) {
    auto* s = static_cast<IconeSniGtk*>(donnees);
    g_dbus_connection_call(bus, proprietaire, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", s->nom_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Un observateur vient presque toujours avec son hôte ; sa propriété
    // IsStatusNotifierHostRegistered dit ce qu'il en est, ses signaux la suite.
    s->hote_present_ = true;
    // Drops the previous subscription so a repeated appearance never leaves two of them active.
    s->desabonner();
    s->abonnement_ = g_dbus_connection_signal_subscribe(
        bus, proprietaire, "org.kde.StatusNotifierWatcher", nullptr, "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &IconeSniGtk::signal_observateur, s, nullptr);
    g_dbus_connection_call(
        bus, proprietaire, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, s->annulation_, &IconeSniGtk::hote_lu, s);
  }

  // Without a watcher no host is assumed, and the signal subscription tied to the old owner is
  // dropped.
  static void observateur_disparu(GDBusConnection*, const gchar*, gpointer donnees) {
    auto* s = static_cast<IconeSniGtk*>(donnees);
    s->hote_present_ = false;
    s->desabonner();
  }

  static void hote_lu(GObject* source, GAsyncResult* res, gpointer donnees) {
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    // Any failure leaves hote_present_ as set by observateur_apparu.
    if (r == nullptr) return;  // annulé (icône détruite) ou propriété absente : on garde l'hypothèse
    GVariant* v = nullptr;
    // The "(v)" format hands back its own reference to v, hence the unref below.
    g_variant_get(r, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
      static_cast<IconeSniGtk*>(donnees)->hote_present_ = g_variant_get_boolean(v) != FALSE;
    g_variant_unref(v);
    g_variant_unref(r);
  }

  static void signal_observateur(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                 GVariant*, gpointer donnees) {
    auto* s = static_cast<IconeSniGtk*>(donnees);
    // Only these two signals change the state; every other watcher signal is ignored.
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0)
      s->hote_present_ = true;
    else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0)
      s->hote_present_ = false;
  }

  // Resetting to 0 makes repeated calls harmless, as in the destructor after observateur_disparu.
  void desabonner() {
    if (abonnement_ != 0) g_dbus_connection_signal_unsubscribe(bus_, abonnement_);
    abonnement_ = 0;
  }

  // A reference into menus, which must outlive the icon.
  Menus::Interne& menus_;
  std::string id_;
  std::string infobulle_;
  bool menu_sur_clic_gauche_;
  std::function<void(std::string)> sur_menu_;
  std::function<void(const EvenementIcone&)> sur_evenement_;
  std::vector<std::uint8_t> argb_;
  int largeur_ = 0, hauteur_ = 0;
  // Declared before racine_ and serveur_, so the bus is released after them, as the destructor
  // comment describes.
  Objet<GDBusConnection> bus_;
  Objet<DbusmenuMenuitem> racine_;
  Objet<DbusmenuServer> serveur_;
  // Ids from GDBus; 0 means none held.
  guint enregistrement_ = 0;
  guint surveillance_ = 0;
  guint abonnement_ = 0;
  Objet<GCancellable> annulation_;
  // Read by hote_present; written by observateur_apparu, observateur_disparu, signal_observateur
  // and hote_lu.
  bool hote_present_ = false;
  std::string nom_;
  bool nom_pris_ = false;
};

}  // namespace

Resultat<std::unique_ptr<IconeSni>> IconeSni::creer(Menus& menus, const ConstructeurIcone& c,
                                                    const std::string& identifiant_application,
                                                    std::function<void(std::string id_element)> sur_menu,
                                                    std::function<void(const EvenementIcone&)> sur_evenement) {
  (void)identifiant_application;
  // If demarrer fails, the unique_ptr destroys the icon, and its destructor undoes whatever steps
  // were already done.
  auto icone = std::make_unique<IconeSniGtk>(menus, c.id, c.infobulle, c.menu_sur_clic_gauche,
                                             std::move(sur_menu), std::move(sur_evenement));
  if (auto r = icone->demarrer(c.menu, c.image); !r) return std::unexpected(r.error());
  return std::unique_ptr<IconeSni>(std::move(icone));
}

}  // namespace plateforme::gtk
