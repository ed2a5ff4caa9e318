// Moteur GTK 3 + WebKitGTK 4.1 : application unique sur le bus de session,
// fenêtres à vue web, pages embarquées servies par un schéma à nous, pont de
// commandes par un second schéma, services de bureau (bureau.hpp).
#include "plateforme/gtk/moteur_gtk.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/gtk/bureau.hpp"
#include "plateforme/gtk/pont_js.hpp"
#include "plateforme/noyau.hpp"

namespace plateforme::gtk {

namespace {

// Taille maximale d'un corps de commande lu depuis une page.
constexpr gsize CORPS_MAX = 16 * 1024 * 1024;

std::string texte_erreur(GError* e, std::string_view defaut) {
  std::string t = e ? e->message : std::string(defaut);
  if (e) g_error_free(e);
  return t;
}

std::string chemin_programme() {
  char tampon[4096];
  ssize_t n = readlink("/proc/self/exe", tampon, sizeof tampon - 1);
  if (n <= 0) return {};
  return std::string(tampon, static_cast<std::size_t>(n));
}

// Confie f à la boucle principale (g_idle_add : g_main_context_invoke pourrait
// l'exécuter sur le fil appelant quand la boucle ne tourne pas encore).
void sur_boucle(std::function<void()> f) {
  auto* boite = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      boite, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::string nom_aleatoire() {
  std::string n = "__orniq_evt_";
  static constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) n += HEX[g_random_int_range(0, 16)];
  return n;
}

class MoteurGtk;

// Une fenêtre vivante : sa fenêtre GTK, sa vue et un numéro qui ne sera jamais
// réutilisé (les réponses en retard vérifient que leur vue existe encore).
struct FenetreGtk {
  std::string label;
  GtkWindow* fenetre = nullptr;
  WebKitWebView* vue = nullptr;
  std::uint64_t numero = 0;
  bool visible = true;
  MoteurGtk* moteur = nullptr;
};

class CanalGtk;

class MoteurGtk final : public Moteur {
 public:
  MoteurGtk() : distributeur_(nom_aleatoire()) {}
  ~MoteurGtk() override;

  Resultat<Issue> initialiser(Noyau& noyau, const Services& services,
                              const std::vector<std::string>& arguments) override;
  int boucle() override;
  void quitter(int code) override;
  void redemarrer() override;
  void vers_ui(std::function<void()> f) override { sur_boucle(std::move(f)); }
  bool sur_fil_ui() const override { return std::this_thread::get_id() == fil_ui_; }
  void lancer_tache(std::function<void()> tache) override;
  void dormir(std::chrono::milliseconds duree) override { std::this_thread::sleep_for(duree); }
  std::chrono::steady_clock::time_point maintenant() override { return std::chrono::steady_clock::now(); }

  ResultatVide creer_fenetre(const ConstructeurFenetre& c) override;
  ResultatVide montrer(std::string_view label) override;
  ResultatVide cacher(std::string_view label) override;
  ResultatVide desminimiser(std::string_view label) override;
  Resultat<bool> est_focalisee(std::string_view label) override;
  ResultatVide focaliser(std::string_view label) override;
  ResultatVide definir_titre(std::string_view label, const std::string& titre) override;
  ResultatVide naviguer(std::string_view label, const std::string& url) override;
  ResultatVide emettre(std::string_view label, const std::string& evenement,
                       const std::string& charge_json) override;
  std::string hote_local() const override { return std::string(HOTE_LOCAL); }
  std::string adresse_locale(std::string_view page) const override {
    return std::string(SCHEMA_LOCAL) + "://" + std::string(HOTE_LOCAL) + "/" + std::string(page);
  }

  Resultat<std::uint64_t> creer_element_menu(const DescriptionElement& d) override;
  ResultatVide element_texte(std::uint64_t id, const std::string& texte) override;
  ResultatVide element_actif(std::uint64_t id, bool actif) override;
  Resultat<bool> element_coche(std::uint64_t id) override;
  ResultatVide element_cocher(std::uint64_t id, bool coche) override;
  ResultatVide construire_icone(const ConstructeurIcone& c) override;
  ResultatVide definir_infobulle(std::string_view id_icone, const std::string& texte) override;

  ResultatVide ouvrir_lien(const std::string& url) override;
  ResultatVide notifier(const std::string& titre, const std::string& corps) override;
  Resultat<bool> demarrage_actif() override;
  ResultatVide activer_demarrage() override;
  ResultatVide desactiver_demarrage() override;
  std::optional<std::string> dossier_configuration() const override;

  // Pour les rappels C.
  Noyau* noyau() { return arrete_ ? nullptr : noyau_; }
  FenetreGtk* par_vue(WebKitWebView* vue);
  bool vue_vivante(std::uint64_t numero) const;
  void servir_page(WebKitURISchemeRequest* requete);
  void recevoir_ipc(WebKitURISchemeRequest* requete);
  GtkWidget* sur_create(FenetreGtk* f, WebKitNavigationAction* action);
  void sur_detruite(FenetreGtk* f);
  int ligne_de_commande(GApplicationCommandLine* ligne);

 private:
  FenetreGtk* trouver(std::string_view label);
  WebKitWebView* nouvelle_vue(WebKitWebView* apparentee);
  void brancher(FenetreGtk* f);

  Noyau* noyau_ = nullptr;
  Services services_;
  std::vector<std::string> arguments_;
  std::thread::id fil_ui_;
  GtkApplication* app_ = nullptr;
  GMainLoop* boucle_ = nullptr;
  int code_sortie_ = 0;
  bool arrete_ = false;

  WebKitWebContext* contexte_ = nullptr;
  WebKitUserContentManager* contenus_ = nullptr;
  WebKitSettings* reglages_ = nullptr;
  std::string distributeur_;

  std::map<std::string, std::unique_ptr<FenetreGtk>, std::less<>> fenetres_;
  std::map<WebKitWebView*, FenetreGtk*> vues_;
  std::uint64_t prochain_numero_ = 1;
  // Vue ouvrante pendant le signal « create » : la fenêtre construite à ce
  // moment doit partager son processus (related-view) et ne rien charger.
  WebKitWebView* vue_ouvrante_ = nullptr;

  std::unique_ptr<Menus> menus_;
  std::map<std::string, std::unique_ptr<IconeSni>, std::less<>> icones_;
  std::unique_ptr<Geometrie> geometrie_;
};

// Réponse différée à un appel du pont. La requête WebKit n'est touchée que sur
// le fil de l'interface ; on ne garde pas la vue, seulement son numéro.
class CanalGtk final : public CanalReponse {
 public:
  CanalGtk(MoteurGtk* moteur, WebKitURISchemeRequest* requete, std::string origine,
           std::uint64_t numero_vue)
      : moteur_(moteur),
        requete_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(requete))),
        origine_(std::move(origine)),
        numero_vue_(numero_vue) {}
  ~CanalGtk() override {
    if (requete_) envoyer(500, Json("la commande n'a pas répondu").dump());
  }
  void resoudre_json(std::string texte_json) override { envoyer(200, std::move(texte_json)); }
  void rejeter(std::string texte) override { envoyer(400, Json(texte).dump()); }

  static void terminer(WebKitURISchemeRequest* requete, int statut, const std::string& corps,
                       const std::string& origine) {
    GBytes* octets = g_bytes_new(corps.data(), corps.size());
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    g_bytes_unref(octets);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, static_cast<gint64>(corps.size()));
    g_object_unref(flux);
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(statut), nullptr);
    webkit_uri_scheme_response_set_content_type(r, "application/json");
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!origine.empty()) soup_message_headers_append(entetes, "Access-Control-Allow-Origin", origine.c_str());
    soup_message_headers_append(entetes, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(r, entetes);  // prend entetes
    webkit_uri_scheme_request_finish_with_response(requete, r);
    g_object_unref(r);
  }

 private:
  void envoyer(int statut, std::string corps) {
    WebKitURISchemeRequest* requete = std::exchange(requete_, nullptr);
    if (!requete) return;
    MoteurGtk* moteur = moteur_;
    std::uint64_t numero = numero_vue_;
    std::string origine = std::move(origine_);
    sur_boucle([=, corps = std::move(corps)] {
      // La vue a pu disparaître (fenêtre secondaire fermée) : on lâche alors
      // la requête sans y toucher.
      if (moteur->vue_vivante(numero)) terminer(requete, statut, corps, origine);
      g_object_unref(requete);
    });
  }

  MoteurGtk* moteur_;
  WebKitURISchemeRequest* requete_;
  std::string origine_;
  std::uint64_t numero_vue_;
};

// ------------------------------------------------------------ rappels C

gboolean sur_delete(GtkWidget*, GdkEvent*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  Noyau* n = f->moteur->noyau();
  if (!n) return FALSE;
  PorteeContexte p(Contexte::Evenement);
  EvenementFenetre e;
  e.genre = GenreEvenementFenetre::DemandeFermeture;
  n->evenement_fenetre(f->label, e);
  return e.fermeture_empechee ? TRUE : FALSE;
}

void sur_fermeture_script(WebKitWebView*, gpointer d) {
  // window.close() d'une page : même chemin qu'une demande de fermeture.
  auto* f = static_cast<FenetreGtk*>(d);
  if (!sur_delete(nullptr, nullptr, d)) gtk_widget_destroy(GTK_WIDGET(f->fenetre));
}

void sur_destroy(GtkWidget*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  f->moteur->sur_detruite(f);
}

gboolean sur_focus(GtkWidget*, GdkEventFocus* ev, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  Noyau* n = f->moteur->noyau();
  if (!n) return FALSE;
  PorteeContexte p(Contexte::Evenement);
  EvenementFenetre e;
  e.genre = ev->in ? GenreEvenementFenetre::Focus : GenreEvenementFenetre::PerteFocus;
  n->evenement_fenetre(f->label, e);
  return FALSE;
}

bool schema_ipc(const char* uri) {
  if (!uri) return false;
  g_autofree char* schema = g_uri_parse_scheme(uri);
  return schema && std::string_view(schema) == SCHEMA_IPC;
}

gboolean sur_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Le schéma du pont n'est jamais une page : un formulaire ou un lien qui y
  // mène est annulé ici, avant que son gestionnaire ne soit atteint.
  if (!uri || schema_ipc(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // target=_blank : la demande continue vers « create », qui décide.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // WebKitGTK 2.50 ne dit pas si la navigation vise le cadre principal ou un
  // sous-cadre : toutes passent par le gestionnaire de navigation, ce qui
  // garde aussi les cadres sur les hôtes permis. Seuls les documents vides
  // (about:blank, about:srcdoc), qu'une page crée pour ses cadres, passent
  // sans demander : les refuser enverrait « about:blank » au navigateur.
  if (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  Noyau* n = f->moteur->noyau();
  bool permis = true;
  if (n) {
    PorteeContexte p(Contexte::RappelSysteme);
    permis = n->decider_navigation(f->label, uri);
  }
  if (permis)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* sur_create(WebKitWebView*, WebKitNavigationAction* action, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  return f->moteur->sur_create(f, action);
}

void sur_pret(WebKitWebView*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (f->visible) gtk_widget_show(GTK_WIDGET(f->fenetre));
}

void rappel_page(WebKitURISchemeRequest* requete, gpointer d) {
  static_cast<MoteurGtk*>(d)->servir_page(requete);
}

void rappel_ipc(WebKitURISchemeRequest* requete, gpointer d) {
  static_cast<MoteurGtk*>(d)->recevoir_ipc(requete);
}

int rappel_ligne(GApplication*, GApplicationCommandLine* ligne, gpointer d) {
  return static_cast<MoteurGtk*>(d)->ligne_de_commande(ligne);
}

// ------------------------------------------------------------ moteur

MoteurGtk::~MoteurGtk() {
  arrete_ = true;
  icones_.clear();
  menus_.reset();
  geometrie_.reset();
  if (boucle_) g_main_loop_unref(boucle_);
}

Resultat<Moteur::Issue> MoteurGtk::initialiser(Noyau& noyau, const Services& services,
                                               const std::vector<std::string>& arguments) {
  noyau_ = &noyau;
  services_ = services;
  arguments_ = arguments;
  fil_ui_ = std::this_thread::get_id();
  const Description& desc = noyau.description();

  // Garde d'instance unique : le nom de bus est l'identifiant.
  app_ = gtk_application_new(desc.identifiant.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(rappel_ligne), this);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &err))
    return echec("enregistrement de l'application : " + texte_erreur(err, "échec"));
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // Une coquille tourne : on lui passe nos arguments et notre dossier de
    // travail ; elle répond quand seconde_instance a tourné chez elle.
    std::vector<char*> argv;
    for (const auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    g_application_run(G_APPLICATION(app_), static_cast<int>(arguments_.size()), argv.data());
    return Issue::PasseeALaPremiere;
  }
  // Ici GtkApplication a fait son « startup » : GTK est initialisé.

  std::string donnees = std::string(g_get_user_data_dir()) + "/" + desc.identifiant;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + desc.identifiant;
  WebKitWebsiteDataManager* gestion = webkit_website_data_manager_new(
      "base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  contexte_ = webkit_web_context_new_with_website_data_manager(gestion);
  g_object_unref(gestion);
  webkit_web_context_register_uri_scheme(contexte_, std::string(SCHEMA_LOCAL).c_str(), rappel_page, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(contexte_, std::string(SCHEMA_IPC).c_str(), rappel_ipc, this, nullptr);
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte_);
  for (std::string_view s : {SCHEMA_LOCAL, SCHEMA_IPC}) {
    // Sûrs : pas de contenu mixte depuis une page https ; CORS : fetch y va.
    webkit_security_manager_register_uri_scheme_as_secure(securite, std::string(s).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, std::string(s).c_str());
  }

  contenus_ = webkit_user_content_manager_new();
  std::string script = script_pont(distributeur_);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenus_, us);
  webkit_user_script_unref(us);

  reglages_ = webkit_settings_new();
  // Sans composition accélérée : environ 80 Mio de mémoire en moins.
  webkit_settings_set_hardware_acceleration_policy(reglages_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(reglages_, TRUE);

  if (desc.icone && desc.icone->rgba.size() >= std::size_t{4} * desc.icone->largeur * desc.icone->hauteur) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(desc.icone->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(desc.icone->largeur),
                                             static_cast<int>(desc.icone->hauteur),
                                             static_cast<int>(desc.icone->largeur * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }

  menus_ = std::make_unique<Menus>();
  if (services_.geometrie_drapeaux) {
    if (auto dossier = dossier_configuration())
      geometrie_ = std::make_unique<Geometrie>(*dossier, *services_.geometrie_drapeaux);
  }
  boucle_ = g_main_loop_new(nullptr, FALSE);
  return Issue::Continuer;
}

int MoteurGtk::ligne_de_commande(GApplicationCommandLine* ligne) {
  if (!g_application_command_line_get_is_remote(ligne)) return 0;
  std::vector<std::string> args;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(ligne, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(ligne);
  std::string dossier = cwd ? cwd : "";
  if (Noyau* n = noyau()) {
    PorteeContexte p(Contexte::RappelSysteme);
    n->seconde_instance(std::move(args), std::move(dossier));
  }
  return 0;
}

int MoteurGtk::boucle() {
  sur_boucle([this] {
    if (Noyau* n = noyau()) {
      PorteeContexte p(Contexte::Evenement);
      n->au_demarrage();
    }
  });
  g_main_loop_run(boucle_);
  arrete_ = true;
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
  arrete_ = true;
  g_main_loop_quit(boucle_);
}

void MoteurGtk::redemarrer() {
  // Le nom de bus est rendu d'abord : sinon le nouveau processus se croirait
  // seconde instance et nous passerait la main.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", noyau_->description().identifiant.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::string programme = chemin_programme();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programme.c_str()));
  for (std::size_t i = 1; i < arguments_.size(); ++i) argv.push_back(const_cast<char*>(arguments_[i].c_str()));
  argv.push_back(nullptr);
  g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
  std::fflush(nullptr);
  std::_Exit(0);
}

void MoteurGtk::lancer_tache(std::function<void()> tache) {
  std::thread([t = std::move(tache)] {
    PorteeContexte p(Contexte::Tache);
    try {
      t();
    } catch (const FinDeTache&) {
      // Invariant cassé dans la tâche : elle seule se termine.
    }
  }).detach();
}

FenetreGtk* MoteurGtk::trouver(std::string_view label) {
  auto it = fenetres_.find(label);
  return it == fenetres_.end() ? nullptr : it->second.get();
}

FenetreGtk* MoteurGtk::par_vue(WebKitWebView* vue) {
  auto it = vues_.find(vue);
  return it == vues_.end() ? nullptr : it->second;
}

bool MoteurGtk::vue_vivante(std::uint64_t numero) const {
  for (const auto& [label, f] : fenetres_)
    if (f->numero == numero) return true;
  return false;
}

WebKitWebView* MoteurGtk::nouvelle_vue(WebKitWebView* apparentee) {
  if (apparentee)
    // WebKit exige related-view pour la vue rendue par « create » ; elle
    // hérite alors du contexte, des réglages et des scripts de l'ouvrante.
    return WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(apparentee));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte_, "settings", reglages_,
                                      "user-content-manager", contenus_, nullptr));
}

void MoteurGtk::brancher(FenetreGtk* f) {
  g_signal_connect(f->fenetre, "delete-event", G_CALLBACK(sur_delete), f);
  g_signal_connect(f->fenetre, "destroy", G_CALLBACK(sur_destroy), f);
  g_signal_connect(f->fenetre, "focus-in-event", G_CALLBACK(sur_focus), f);
  g_signal_connect(f->fenetre, "focus-out-event", G_CALLBACK(sur_focus), f);
  g_signal_connect(f->vue, "decide-policy", G_CALLBACK(sur_decide_policy), f);
  g_signal_connect(f->vue, "create", G_CALLBACK(plateforme::gtk::sur_create), f);
  g_signal_connect(f->vue, "ready-to-show", G_CALLBACK(sur_pret), f);
  g_signal_connect(f->vue, "close", G_CALLBACK(sur_fermeture_script), f);
}

ResultatVide MoteurGtk::creer_fenetre(const ConstructeurFenetre& c) {
  if (!boucle_) return echec("moteur non initialisé");
  if (trouver(c.label)) return echec("une fenêtre porte déjà le libellé « " + c.label + " »");
  std::string uri;
  if (auto* p = std::get_if<PageLocale>(&c.adresse))
    uri = adresse_locale(p->nom);
  else
    uri = std::get<std::string>(c.adresse);

  WebKitWebView* apparentee = std::exchange(vue_ouvrante_, nullptr);
  auto f = std::make_unique<FenetreGtk>();
  f->label = c.label;
  f->moteur = this;
  f->numero = prochain_numero_++;
  f->visible = c.visible;
  f->fenetre = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  f->vue = nouvelle_vue(apparentee);
  gtk_window_set_title(f->fenetre, c.titre.c_str());
  gtk_window_set_default_size(f->fenetre, static_cast<int>(c.taille.largeur), static_cast<int>(c.taille.hauteur));
  if (c.taille_minimale) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(c.taille_minimale->largeur);
    g.min_height = static_cast<int>(c.taille_minimale->hauteur);
    gtk_window_set_geometry_hints(f->fenetre, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(f->fenetre), GTK_WIDGET(f->vue));
  gtk_widget_show(GTK_WIDGET(f->vue));
  FenetreGtk* brut = f.get();
  brancher(brut);
  vues_[brut->vue] = brut;
  fenetres_.emplace(c.label, std::move(f));
  if (geometrie_) geometrie_->a_la_creation(brut->fenetre, brut->label);
  if (apparentee) {
    // Dans « create » : WebKit charge lui-même l'adresse demandée, et la
    // fenêtre se montre sur « ready-to-show ».
    return {};
  }
  webkit_web_view_load_uri(brut->vue, uri.c_str());
  if (c.visible) gtk_widget_show(GTK_WIDGET(brut->fenetre));
  return {};
}

GtkWidget* MoteurGtk::sur_create(FenetreGtk* f, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  Noyau* n = noyau();
  if (!n || !uri || schema_ipc(uri)) return nullptr;
  vue_ouvrante_ = f->vue;
  std::optional<std::string> label;
  {
    PorteeContexte p(Contexte::RappelSysteme);
    label = n->decider_nouvelle_fenetre(f->label, uri);
  }
  vue_ouvrante_ = nullptr;
  if (!label) return nullptr;
  FenetreGtk* nouvelle = trouver(*label);
  // Seule une vue construite pendant ce signal, avec related-view, convient.
  if (!nouvelle || webkit_web_view_get_uri(nouvelle->vue) != nullptr) return nullptr;
  return GTK_WIDGET(nouvelle->vue);
}

void MoteurGtk::sur_detruite(FenetreGtk* f) {
  std::string label = f->label;
  vues_.erase(f->vue);
  if (geometrie_ && !arrete_) geometrie_->a_la_fermeture(f->fenetre, label);
  auto it = fenetres_.find(label);
  std::unique_ptr<FenetreGtk> garde;
  if (it != fenetres_.end()) {
    garde = std::move(it->second);
    fenetres_.erase(it);
  }
  if (Noyau* n = noyau()) {
    PorteeContexte p(Contexte::Evenement);
    EvenementFenetre e;
    e.genre = GenreEvenementFenetre::Detruite;
    n->evenement_fenetre(label, e);
  }
  // FenetreGtk est libérée à la fin de la boucle : les rappels de la vue en
  // cours de destruction ne la voient plus dans les tables.
  if (garde) sur_boucle([g = std::shared_ptr<FenetreGtk>(std::move(garde))] {});
}

ResultatVide MoteurGtk::montrer(std::string_view label) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  f->visible = true;
  gtk_widget_show(GTK_WIDGET(f->fenetre));
  return {};
}

ResultatVide MoteurGtk::cacher(std::string_view label) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  f->visible = false;
  gtk_widget_hide(GTK_WIDGET(f->fenetre));
  return {};
}

ResultatVide MoteurGtk::desminimiser(std::string_view label) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  gtk_window_deiconify(f->fenetre);
  return {};
}

Resultat<bool> MoteurGtk::est_focalisee(std::string_view label) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  return gtk_window_is_active(f->fenetre) != FALSE;
}

ResultatVide MoteurGtk::focaliser(std::string_view label) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  gtk_window_present_with_time(f->fenetre, GDK_CURRENT_TIME);
  return {};
}

ResultatVide MoteurGtk::definir_titre(std::string_view label, const std::string& titre) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  gtk_window_set_title(f->fenetre, titre.c_str());
  return {};
}

ResultatVide MoteurGtk::naviguer(std::string_view label, const std::string& url) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  webkit_web_view_load_uri(f->vue, url.c_str());
  return {};
}

ResultatVide MoteurGtk::emettre(std::string_view label, const std::string& evenement,
                                const std::string& charge_json) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec("fenêtre absente");
  // La charge est du JSON déjà sérialisé, donc une expression JavaScript.
  Json verifie = Json::parse(charge_json, nullptr, false);
  if (verifie.is_discarded()) return echec("charge d'événement illisible");
  std::string script = "(function(){var d=window[" + Json(distributeur_).dump() + "];if(d)d(" +
                       Json(evenement).dump() + "," + verifie.dump() + ");})();";
  webkit_web_view_evaluate_javascript(f->vue, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

// Pages embarquées : rien du disque, seulement la table de la description.
void MoteurGtk::servir_page(WebKitURISchemeRequest* requete) {
  const char* uri = webkit_uri_scheme_request_get_uri(requete);
  g_autoptr(GUri) u = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::optional<std::string> page;
  if (u && g_uri_get_host(u) && std::string_view(g_uri_get_host(u)) == HOTE_LOCAL && noyau_)
    page = noyau_->description().pages.servir(g_uri_get_path(u));
  int statut = page ? 200 : 404;
  std::string corps = page ? std::move(*page) : std::string("Page introuvable");
  GBytes* octets = g_bytes_new(corps.data(), corps.size());
  GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
  g_bytes_unref(octets);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, static_cast<gint64>(corps.size()));
  g_object_unref(flux);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(statut), nullptr);
  webkit_uri_scheme_response_set_content_type(r, page ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(requete, r);
  g_object_unref(r);
}

// Pont des commandes. Qui appelle est dit par WebKit, jamais par la page : la
// vue dont le script a fait la requête, et l'en-tête Origin posé par le
// moteur (un sous-cadre d'une autre origine montre la sienne). Les cadres de
// même origine, et une fenêtre ouverte par script et son ouvrante de même
// origine, ne se distinguent pas : ils partagent la confiance de l'origine.
void MoteurGtk::recevoir_ipc(WebKitURISchemeRequest* requete) {
  Noyau* n = noyau();
  const char* methode = webkit_uri_scheme_request_get_http_method(requete);
  SoupMessageHeaders* entetes = webkit_uri_scheme_request_get_http_headers(requete);
  const char* origine = entetes ? soup_message_headers_get_one(entetes, "Origin") : nullptr;
  WebKitWebView* vue = webkit_uri_scheme_request_get_web_view(requete);
  FenetreGtk* f = vue ? par_vue(vue) : nullptr;
  if (!n || !f || !methode || std::string_view(methode) != "POST" || !origine || !*origine) {
    CanalGtk::terminer(requete, 403, Json("appel refusé : requête invalide").dump(), origine ? origine : "");
    return;
  }
  g_autoptr(GUri) u = g_uri_parse(webkit_uri_scheme_request_get_uri(requete), G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::string nom;
  if (u) {
    const char* chemin = g_uri_get_path(u);
    if (chemin && *chemin == '/') ++chemin;
    g_autofree char* decode = chemin ? g_uri_unescape_string(chemin, nullptr) : nullptr;
    if (decode) nom = decode;
  }
  std::string corps;
  if (GInputStream* flux = webkit_uri_scheme_request_get_http_body(requete)) {
    char tampon[8192];
    while (corps.size() <= CORPS_MAX) {
      gssize lu = g_input_stream_read(flux, tampon, sizeof tampon, nullptr, nullptr);
      if (lu <= 0) break;
      corps.append(tampon, static_cast<std::size_t>(lu));
    }
    g_object_unref(flux);
  }
  if (nom.empty() || corps.size() > CORPS_MAX) {
    CanalGtk::terminer(requete, 400, Json("appel refusé : requête invalide").dump(), origine);
    return;
  }

  Origine o;
  std::string attendu = std::string(SCHEMA_LOCAL) + "://" + std::string(HOTE_LOCAL);
  if (origine == attendu) {
    o.locale = true;
  } else {
    o.locale = false;
    o.url = origine;
  }
  std::variant<Json, Octets> arguments;
  Json j = Json::parse(corps, nullptr, false);
  if (!j.is_discarded())
    arguments = std::move(j);
  else
    arguments = Octets{std::vector<std::uint8_t>(corps.begin(), corps.end())};
  auto canal = std::make_unique<CanalGtk>(this, requete, origine, f->numero);
  PorteeContexte p(Contexte::RappelSysteme);
  n->recevoir_appel(f->label, std::move(o), std::move(nom), std::move(arguments), std::move(canal));
}

Resultat<std::uint64_t> MoteurGtk::creer_element_menu(const DescriptionElement& d) { return menus_->creer(d); }
ResultatVide MoteurGtk::element_texte(std::uint64_t id, const std::string& t) { return menus_->definir_texte(id, t); }
ResultatVide MoteurGtk::element_actif(std::uint64_t id, bool a) { return menus_->activer(id, a); }
Resultat<bool> MoteurGtk::element_coche(std::uint64_t id) { return menus_->coche(id); }
ResultatVide MoteurGtk::element_cocher(std::uint64_t id, bool c) { return menus_->cocher(id, c); }

ResultatVide MoteurGtk::construire_icone(const ConstructeurIcone& c) {
  if (icones_.contains(c.id)) return echec("une icône porte déjà l'id « " + c.id + " »");
  std::string id = c.id;
  auto icone = IconeSni::creer(
      *menus_, c, noyau_->description().identifiant,
      [this, id](std::string element) {
        if (Noyau* n = noyau()) {
          PorteeContexte p(Contexte::Evenement);
          n->menu_choisi(id, element);
        }
      },
      [this, id](const EvenementIcone& e) {
        if (Noyau* n = noyau()) {
          PorteeContexte p(Contexte::Evenement);
          n->evenement_icone(id, e);
        }
      });
  if (!icone) return echec(icone.error());
  icones_.emplace(id, std::move(*icone));
  return {};
}

ResultatVide MoteurGtk::definir_infobulle(std::string_view id_icone, const std::string& texte) {
  auto it = icones_.find(id_icone);
  if (it == icones_.end()) return echec("icône absente");
  return it->second->definir_infobulle(texte);
}

// Le programme par défaut vient des associations XDG de la session
// (mimeapps.list, fichiers .desktop) ; BROWSER n'est pas lu.
ResultatVide MoteurGtk::ouvrir_lien(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return echec(texte_erreur(err, "échec"));
  return {};
}

ResultatVide MoteurGtk::notifier(const std::string& titre, const std::string& corps) {
  return gtk::notifier(noyau_->description().identifiant, titre, corps);
}

namespace {
Demarrage demarrage_de(const Noyau& n, const Services& s) {
  Demarrage d;
  d.nom_produit = n.description().nom_produit;
  d.programme = chemin_programme();
  d.arguments = s.demarrage_arguments.value_or(std::vector<std::string>{});
  return d;
}
}  // namespace

Resultat<bool> MoteurGtk::demarrage_actif() { return demarrage_de(*noyau_, services_).actif(); }
ResultatVide MoteurGtk::activer_demarrage() { return demarrage_de(*noyau_, services_).activer(); }
ResultatVide MoteurGtk::desactiver_demarrage() { return demarrage_de(*noyau_, services_).desactiver(); }

std::optional<std::string> MoteurGtk::dossier_configuration() const {
  const char* base = g_get_user_config_dir();
  if (!base || !*base || !noyau_) return std::nullopt;
  return std::string(base) + "/" + noyau_->description().identifiant;
}

}  // namespace

std::unique_ptr<Moteur> creer_moteur() { return std::make_unique<MoteurGtk>(); }

}  // namespace plateforme::gtk
