// Moteur GTK 3 + WebKitGTK 4.1 : application unique sur le bus de session,
// fenêtres à vue web, pages embarquées servies par un schéma à nous, pont de
// commandes par un second schéma, services de bureau (menus, zone_sni, notifications, demarrage, geometrie).
#include "plateforme/gtk/moteur_gtk.hpp"

#include <gdk/gdk.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/gtk/pont_js.hpp"
#include "plateforme/gtk/reglages_moteur.hpp"
#include "plateforme/systeme/chronologie.hpp"
#include "plateforme/systeme/fichiers.hpp"
#include "plateforme/systeme/processus.hpp"
#include "plateforme/web/http.hpp"

namespace plateforme::gtk {

std::string texte_erreur(const GError* e, std::string_view defaut) {
  return e ? std::string(e->message) : std::string(defaut);
}

std::string chemin_programme() {
  char tampon[4096];
  ssize_t n = readlink("/proc/self/exe", tampon, sizeof tampon - 1);
  if (n <= 0) return {};
  std::string chemin(tampon, static_cast<std::size_t>(n));
  // Quand une mise à jour a remplacé le programme, le noyau montre l'ancien
  // fichier « (deleted) » : c'est le nouveau, au même chemin, qu'on relance.
  constexpr std::string_view SUPPRIME = " (deleted)";
  if (chemin.ends_with(SUPPRIME) && access(chemin.c_str(), X_OK) != 0)
    chemin.resize(chemin.size() - SUPPRIME.size());
  return chemin;
}

// Confie f à la boucle principale (une source à part : g_main_context_invoke
// pourrait l'exécuter sur le fil appelant quand la boucle ne tourne pas
// encore). Priorité ordinaire, celle des messages du moteur et des entrées :
// au repos de la boucle, elle attendrait derrière chaque dessin de fenêtre
// (la réponse d'un appel du pont, la navigation vers l'instance).
void sur_boucle(std::function<void()> f) {
  auto* boite = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      boite, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// JSON d'un texte qui peut venir de l'extérieur : un octet qui n'est pas de
// l'UTF-8 valide est remplacé au lieu de lever une exception.
std::string json_texte(const std::string& t) {
  return Json(t).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string nom_aleatoire() {
  std::string n = "__orniq_evt_";
  static constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) n += HEX[g_random_int_range(0, 16)];
  return n;
}

int rappel_ligne(GApplication*, GApplicationCommandLine* ligne, gpointer d) {
  return static_cast<MoteurGtk*>(d)->ligne_de_commande(ligne);
}

constexpr const char* FICHIER_COOKIES = "cookies.sqlite";
// Dans le dossier de cache de la coquille, à côté de ceux du moteur.
constexpr const char* FICHIER_VERDICT_BAC_A_SABLE = "bac-a-sable";

// Seconde lancée sans affichage : si une coquille tient le nom de bus, elle
// reçoit nos arguments comme d'habitude. Sans elle, rien n'est pris (pas de
// nom de bus gardé par un processus qui va échouer).
bool passer_la_main_sans_affichage(const std::string& identifiant, const std::vector<std::string>& arguments) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", identifiant.c_str()),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean tenu = FALSE;
  if (r) g_variant_get(r, "(b)", &tenu);
  if (!tenu) return false;
  g_autoptr(GApplication) app = g_application_new(
      identifiant.c_str(),
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_IS_LAUNCHER));
  if (!g_application_register(app, nullptr, nullptr) || !g_application_get_is_remote(app)) return false;
  auto argv = tableau_c(arguments);
  return g_application_run(app, static_cast<int>(arguments.size()), argv.data()) == 0;
}

// Application du bus de session : GApplication, plus la passation du jeton
// de démarrage du bureau (mise au premier plan d'une seconde lancée) que
// ferait GtkApplication. GtkApplication pose en plus, à l'enregistrement,
// des questions synchrones aux gestionnaires de session et aux portails dont
// la coquille ne se sert pas : une quarantaine de millisecondes de démarrage.
struct ApplicationBus {
  GApplication parent;
};
struct ApplicationBusClass {
  GApplicationClass parent;
};
G_DEFINE_TYPE(ApplicationBus, application_bus, G_TYPE_APPLICATION)

constexpr const char* CLE_JETON = "desktop-startup-id";

// Côté seconde lancée : le jeton que le lanceur du bureau lui a donné.
void ajouter_jeton(GApplication* app, GVariantBuilder* donnees) {
  G_APPLICATION_CLASS(application_bus_parent_class)->add_platform_data(app, donnees);
  for (const char* variable : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* jeton = g_getenv(variable);
    if (jeton && *jeton && g_utf8_validate(jeton, -1, nullptr)) {
      g_variant_builder_add(donnees, "{sv}", CLE_JETON, g_variant_new_string(jeton));
      return;
    }
  }
}

// Côté première : le jeton reçu vaut pour la fenêtre que la ligne de commande
// va montrer.
void prendre_jeton(GApplication* app, GVariant* donnees) {
  G_APPLICATION_CLASS(application_bus_parent_class)->before_emit(app, donnees);
  const char* jeton = nullptr;
  GdkDisplay* affichage = gdk_display_get_default();
  if (!affichage || !g_variant_lookup(donnees, CLE_JETON, "&s", &jeton)) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(affichage)) gdk_x11_display_set_startup_notification_id(affichage, jeton);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(affichage)) gdk_wayland_display_set_startup_notification_id(affichage, jeton);
#endif
}

void application_bus_class_init(ApplicationBusClass* classe) {
  G_APPLICATION_CLASS(classe)->add_platform_data = ajouter_jeton;
  G_APPLICATION_CLASS(classe)->before_emit = prendre_jeton;
}
void application_bus_init(ApplicationBus*) {}

// La racine accessible de GTK prend le nom du programme (l'identifiant,
// gardé pour la classe de fenêtre) : elle prend ici celui de l'application.
void nommer_racine_accessible() {
  AtkObject* racine = atk_get_root();
  if (!racine) return;
  ATK_OBJECT_GET_CLASS(racine)->get_name = [](AtkObject*) -> const char* { return g_get_application_name(); };
}

}  // namespace

MoteurGtk::MoteurGtk() : distributeur_(nom_aleatoire()) {}

// Les services d'abord (l'icône se retire du bus, les menus après elle) ; les
// références GLib se rendent ensuite d'elles-mêmes, les fenêtres encore
// ouvertes gardant ce que leurs vues tiennent.
MoteurGtk::~MoteurGtk() {
  arreter();
  if (preparation_ != 0) g_source_remove(preparation_);
  icones_.clear();
  menus_.reset();
  geometrie_.reset();
  notifications_.reset();
}

namespace {

// Sûr entre fils ; appelé depuis les tâches (lookup synchrone). Un échec de
// la recherche vaut connexion directe.
std::vector<std::string> mandataires_du_systeme(const std::string& url) {
  GError* erreur = nullptr;
  gchar** liste = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &erreur);
  if (!liste) {
    g_clear_error(&erreur);
    return {"direct://"};
  }
  std::vector<std::string> reponses;
  for (gchar** p = liste; *p; ++p) reponses.emplace_back(*p);
  g_strfreev(liste);
  return reponses;
}

}  // namespace

Resultat<Moteur::Issue> MoteurGtk::initialiser(Noyau& noyau, const Services& services,
                                               const std::vector<std::string>& arguments) {
  // Chaque requête HTTP de la coquille prend le mandataire que le moteur web
  // prendrait : le résolveur par défaut de GIO (réglages du bureau, PAC,
  // variables d'environnement). Posé avant tout le reste : une interrogation
  // peut partir tôt.
  http::definir_resolveur_mandataires(mandataires_du_systeme);
  noyau_ = &noyau;
  // Le schéma du pont n'est jamais une page, quoi que dise la fenêtre.
  decisions_directes_ =
      std::make_shared<DecisionsDirectes>([n = &noyau](std::string_view label, std::string_view uri) {
        return !schema_ipc(std::string(uri).c_str()) && n->navigation_permise(label, uri);
      });
  services_ = services;
  arguments_ = arguments;
  fil_ui_ = std::this_thread::get_id();
  const Description& desc = noyau.description();
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + desc.identifiant;
  const std::string verdict = cache + "/" + FICHIER_VERDICT_BAC_A_SABLE;
  // Mené pendant que GTK s'initialise, quand il n'est pas déjà retenu.
  EssaiBacASable essai_bac_a_sable(verdict);

  // Avant GTK et WebKit.
  reglages::preparer_processus();
  // La connexion au bus de session (garde d'instance unique) s'établit sur
  // le fil de GDBus pendant que GTK s'initialise ; l'enregistrement plus bas
  // reprend la même connexion au lieu de l'ouvrir à son tour.
  // La tâche tient la connexion jusqu'à ce rappel, sur la boucle, donc après
  // l'enregistrement : celui-ci trouve encore la même.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* r, gpointer) {
        if (GDBusConnection* c = g_bus_get_finish(r, nullptr)) g_object_unref(c);
      },
      nullptr);
  // Nom du programme = identifiant, avant que GTK ne s'initialise : la
  // classe de fenêtre (WM_CLASS) est alors celle que l'entrée de bureau
  // annonce (StartupWMClass), et docks et barres des tâches les relient.
  g_set_prgname(desc.identifiant.c_str());
  g_set_application_name(desc.nom_produit.c_str());
  // Sans affichage, le démarrage de GtkApplication appellerait gtk_init, qui
  // quitte le processus lui-même : l'échec doit rester celui du lancement.
  // Une coquille qui tourne prend pourtant la main sans qu'on ait d'écran.
  if (!gtk_init_check(nullptr, nullptr)) {
    if (passer_la_main_sans_affichage(desc.identifiant, arguments_)) return Issue::PasseeALaPremiere;
    return echec("aucun affichage disponible");
  }
  chronologie::marquer("affichage");
  // Après gtk_init, qui sinon remet la classe au nom du programme capitalisé.
  gdk_set_program_class(desc.identifiant.c_str());
  // Le nom de programme reste l'identifiant (classe de fenêtre, app_id
  // Wayland) ; l'arbre d'accessibilité montre le nom du produit.
  nommer_racine_accessible();

  // Garde d'instance unique : le nom de bus est l'identifiant.
  app_.reset(G_APPLICATION(g_object_new(application_bus_get_type(), "application-id", desc.identifiant.c_str(),
                                        "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)));
  g_signal_connect(app_, "command-line", G_CALLBACK(rappel_ligne), this);
  g_autoptr(GError) err = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &err))
    return echec("enregistrement de l'application : " + texte_erreur(err, "échec"));
  if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
    // Une coquille tourne : on lui passe nos arguments et notre dossier de
    // travail ; elle répond quand seconde_instance a tourné chez elle.
    auto argv = tableau_c(arguments_);
    g_application_run(G_APPLICATION(app_.get()), static_cast<int>(arguments_.size()), argv.data());
    return Issue::PasseeALaPremiere;
  }
  // Première : le nom de bus est à nous.
  chronologie::marquer("gtk");

  // « Quitter » du bureau (app.quit, appelée par org.gtk.Actions) : la même
  // sortie que l'entrée « Quitter » du menu, géométrie écrite, code 0.
  GSimpleAction* quitter_action = g_simple_action_new("quit", nullptr);
  g_signal_connect(
      quitter_action, "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) { static_cast<MoteurGtk*>(d)->quitter(0); }), this);
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(quitter_action));
  g_object_unref(quitter_action);

  std::string donnees = std::string(g_get_user_data_dir()) + "/" + desc.identifiant;
  // Cookies, stockage et cache des pages (l'instance connectée) ne regardent
  // que l'utilisateur : le moteur y crée ses fichiers selon le masque.
  std::vector<std::string> prives{donnees, cache};
  if (auto config = dossier_configuration()) prives.push_back(*config);
  for (const auto& d : prives) {
    if (auto r = preparer_dossier_prive(d); !r) g_warning("dossier %s : %s", d.c_str(), r.error().c_str());
  }
  g_autoptr(WebKitWebsiteDataManager) gestion = webkit_website_data_manager_new(
      "base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Les cookies persistants (la connexion à l'instance) vont sur le disque,
  // écrits à chaque changement : ils survivent à « Quitter », au
  // redémarrage d'une mise à jour et à un arrêt brutal. Ceux de session
  // restent en mémoire, comme dans un navigateur.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(gestion),
                                               (donnees + "/" + FICHIER_COOKIES).c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Le contenu web (l'instance et chaque cadre tiers qu'elle embarque) tourne
  // dans le bac à sable du moteur, sauf là où bubblewrap ne peut pas tourner.
  const bool bac_a_sable = essai_bac_a_sable.reussi();
  if (!bac_a_sable)
    g_warning("bac à sable du moteur (bubblewrap) indisponible ici : le contenu web tourne sans lui");
  if (essai_bac_a_sable.mettre_de_cote()) verdict_a_confirmer_ = verdict;
  // Écrit (et vidé sur le disque) hors du fil de l'interface.
  if (auto empreinte = essai_bac_a_sable.a_retenir())
    lancer_tache([verdict, empreinte = std::move(*empreinte)] {
      nettoyer_temporaires_abandonnes(verdict);
      (void)ecrire_atomiquement(verdict, empreinte, 0600);
    });
  contexte_.reset(reglages::creer_contexte(gestion, bac_a_sable));
  if (chronologie::active())
    g_signal_connect(contexte_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { chronologie::marquer("processus-web"); }),
                     nullptr);
  enregistrer_schemas(contexte_, this);
  brancher_telechargements(contexte_, this);
  installer_extension();

  contenus_.reset(webkit_user_content_manager_new());
  std::string script = script_pont(distributeur_);
  g_autoptr(WebKitUserScript) us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenus_, us);

  reglages_.reset(reglages::creer_reglages_vues());

  if (desc.icone && desc.icone->rgba.size() >= std::size_t{4} * desc.icone->largeur * desc.icone->hauteur) {
    g_autoptr(GdkPixbuf) pb = gdk_pixbuf_new_from_data(
        desc.icone->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(desc.icone->largeur),
        static_cast<int>(desc.icone->hauteur), static_cast<int>(desc.icone->largeur * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pb);
  }

  menus_ = std::make_unique<Menus>();
  if (services_.geometrie_drapeaux) {
    if (auto dossier = dossier_configuration())
      geometrie_ = std::make_unique<Geometrie>(*dossier, *services_.geometrie_drapeaux);
  }
  boucle_.reset(g_main_loop_new(nullptr, FALSE));
  return Issue::Continuer;
}

int MoteurGtk::ligne_de_commande(GApplicationCommandLine* ligne) {
  if (!g_application_command_line_get_is_remote(ligne)) return 0;
  std::vector<std::string> args;
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(ligne, &argc);
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  const char* cwd = g_application_command_line_get_cwd(ligne);
  std::string dossier = cwd ? cwd : "";
  // Le noyau se place lui-même dans le bon contexte.
  if (Noyau* n = noyau()) n->seconde_instance(std::move(args), std::move(dossier));
  return 0;
}

// Délai après le démarrage avant de préparer les notifications : le premier
// appel annoncé n'attend pas les capacités du serveur, sans que ce travail ne
// retarde la page de l'instance.
constexpr guint DELAI_PREPARATION_NOTIFICATIONS_S = 3;

int MoteurGtk::boucle() {
  sur_boucle([this] {
    if (Noyau* n = noyau()) n->au_demarrage();
  });
  preparation_ = g_timeout_add_seconds_full(
      G_PRIORITY_LOW, DELAI_PREPARATION_NOTIFICATIONS_S,
      +[](gpointer d) -> gboolean {
        auto* moteur = static_cast<MoteurGtk*>(d);
        moteur->preparation_ = 0;
        if (!moteur->arrete_) moteur->preparer_notifications();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(boucle_);
  arreter();
  return code_sortie_;
}

void MoteurGtk::quitter(int code) {
  if (!sur_fil_ui()) {
    sur_boucle([this, code] { quitter(code); });
    return;
  }
  if (arrete_) return;
  if (geometrie_) {
    std::vector<std::pair<GtkWindow*, std::string>> vivantes;
    for (auto& [label, f] : fenetres_) vivantes.emplace_back(f->fenetre, label);
    geometrie_->enregistrer(vivantes);
  }
  code_sortie_ = code;
  arreter();
  g_main_loop_quit(boucle_);
}

void MoteurGtk::arreter() {
  arrete_ = true;
  // Avant que le noyau ne s'en aille : un jugement en cours dans le fil d'un
  // canal est fini au retour, et aucun autre ne commence.
  if (decisions_directes_) decisions_directes_->fermer();
}

void MoteurGtk::redemarrer() {
  // Le nom de bus est rendu d'abord : sinon le nouveau processus se croirait
  // seconde instance et nous passerait la main.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", noyau_->description().identifiant.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::vector<std::string> arguments = arguments_;
  if (arguments.empty()) arguments.emplace_back();
  arguments.front() = chemin_programme();
  auto argv = tableau_c(arguments);
  const auto env = environnement_enfant();
  auto envp = tableau_c(env);
  g_autoptr(GError) err = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
    // Sortir laisserait l'utilisateur sans coquille et sans raison : elle
    // continue, sans fenêtre d'erreur, comme après tout échec de mise à
    // jour. Le nom de bus est repris pour qu'un lancement suivant lui passe
    // encore la main ; le motif part sur la sortie d'erreur.
    std::fprintf(stderr, "relance impossible : %s\n", texte_erreur(err, "échec").c_str());
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
      g_autoptr(GVariant) r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", noyau_->description().identifiant.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void MoteurGtk::document_engage() {
  if (verdict_a_confirmer_.empty()) return;
  // Le processus web tourne dans le bac à sable : le verdict repris vaut.
  (void)::rename((verdict_a_confirmer_ + EssaiBacASable::EN_ESSAI).c_str(), verdict_a_confirmer_.c_str());
  verdict_a_confirmer_.clear();
}

void MoteurGtk::lancer_tache(std::function<void()> tache) {
  // Contexte et fin sur invariant cassé : le harnais de l'application
  // (Application::lancer_tache) enveloppe déjà la tâche.
  reservoir_.soumettre(std::move(tache));
}

std::unique_ptr<Moteur> creer_moteur() { return std::make_unique<MoteurGtk>(); }

}  // namespace plateforme::gtk
