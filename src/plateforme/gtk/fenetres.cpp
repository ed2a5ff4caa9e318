// Fenêtres du moteur GTK : une GtkWindow par libellé, chacune avec sa vue web,
// et les opérations de fenêtre que la coquille demande.
#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/gtk/vue_internes.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

namespace {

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

// Émis avant que le conteneur ne détruise ses enfants : la vue est entière.
void sur_destroy(GtkWidget*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  detruire_internes_oublies(f->vue);
  f->moteur->sur_detruite(f);
}

// F5 et Ctrl+R rechargent le document de la fenêtre, Maj+F5 et Ctrl+Maj+R
// sans le cache : pris par la fenêtre avant la page, ils restent le recours
// d'une page figée ou qui remplace le menu contextuel.
gboolean sur_touche(GtkWidget*, GdkEventKey* ev, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  const guint touche = gdk_keyval_to_lower(ev->keyval);
  const bool f5 = touche == GDK_KEY_F5 && (mods & ~GDK_SHIFT_MASK) == 0;
  const bool ctrl_r = touche == GDK_KEY_r && (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  if (!f5 && !ctrl_r) return FALSE;
  if (mods & GDK_SHIFT_MASK)
    webkit_web_view_reload_bypass_cache(f->vue);
  else
    webkit_web_view_reload(f->vue);
  return TRUE;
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

GtkWidget* sur_create(WebKitWebView*, WebKitNavigationAction* action, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  return f->moteur->sur_create(f, action);
}

// Rend l'événement au gestionnaire de la coquille hors du signal de WebKit :
// une navigation lancée pendant le signal serait perdue. La fenêtre a pu
// disparaître entre-temps.
void differer_evenement(FenetreGtk* f, GenreEvenementFenetre genre, std::string adresse) {
  MoteurGtk* moteur = f->moteur;
  sur_boucle([moteur, numero = f->numero, label = f->label, genre, adresse = std::move(adresse)] {
    Noyau* n = moteur->noyau();
    if (!n || !moteur->vue_vivante(numero)) return;
    PorteeContexte p(Contexte::Evenement);
    EvenementFenetre e;
    e.genre = genre;
    e.adresse = adresse;
    n->evenement_fenetre(label, e);
  });
}

void sur_processus_termine(WebKitWebView* vue, WebKitWebProcessTerminationReason, gpointer d) {
  // Plantage ou limite de mémoire : la page est morte, rien ne la relance.
  const char* uri = webkit_web_view_get_uri(vue);
  differer_evenement(static_cast<FenetreGtk*>(d), GenreEvenementFenetre::ProcessusTermine, uri ? uri : "");
}

gboolean sur_chargement_echoue(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* erreur, gpointer d) {
  // Une annulation (nouvelle navigation, arrêt, refus de l'extension) ou un
  // arrêt décidé par une règle de navigation n'est pas une panne du réseau.
  bool ignore = erreur == nullptr ||
                g_error_matches(erreur, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                erreur->domain == WEBKIT_POLICY_ERROR || erreur->domain == WEBKIT_PLUGIN_ERROR ||
                erreur->domain == WEBKIT_DOWNLOAD_ERROR;
  auto* f = static_cast<FenetreGtk*>(d);
  MoteurGtk* moteur = f->moteur;
  std::uint64_t numero = f->numero;
  Noyau* n = moteur->noyau();
  if (ignore || !uri || !n) return FALSE;
  // Rendu pendant le signal : la page d'erreur du moteur, que le signal
  // charge quand on le laisse faire, l'emporterait sur toute navigation
  // lancée ensuite et la fenêtre resterait sur l'erreur. Si la coquille part
  // ailleurs, elle n'est donc pas chargée.
  f->dans_echec = true;
  f->navigation_apres_echec.reset();
  {
    PorteeContexte p(Contexte::Evenement);
    EvenementFenetre e;
    e.genre = GenreEvenementFenetre::ChargementEchoue;
    e.adresse = uri;
    n->evenement_fenetre(f->label, e);
  }
  // La fenêtre a pu être fermée par le gestionnaire.
  if (!moteur->vue_vivante(numero)) return TRUE;
  f->dans_echec = false;
  auto suite = std::exchange(f->navigation_apres_echec, std::nullopt);
  if (!suite) return FALSE;
  // Lancée hors du signal : WebKit n'a pas fini d'y traiter l'échec.
  sur_boucle([moteur, numero, vue = f->vue, suite = std::move(*suite)] {
    if (moteur->vue_vivante(numero)) webkit_web_view_load_uri(vue, suite.c_str());
  });
  return TRUE;
}

void marquer_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer) {
  if (evenement == WEBKIT_LOAD_COMMITTED) chronologie::marquer("engagee", webkit_web_view_get_uri(vue));
  if (evenement == WEBKIT_LOAD_FINISHED) chronologie::marquer("chargee", webkit_web_view_get_uri(vue));
}

void sur_pret(WebKitWebView*, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if (f->visible) gtk_widget_show(GTK_WIDGET(f->fenetre));
}

}  // namespace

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
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte_.get(), "settings",
                                      reglages_.get(), "user-content-manager", contenus_.get(), nullptr));
}

void MoteurGtk::brancher(FenetreGtk* f) {
  g_signal_connect(f->fenetre, "delete-event", G_CALLBACK(sur_delete), f);
  g_signal_connect(f->fenetre, "destroy", G_CALLBACK(sur_destroy), f);
  g_signal_connect(f->fenetre, "key-press-event", G_CALLBACK(sur_touche), f);
  g_signal_connect(f->fenetre, "focus-in-event", G_CALLBACK(sur_focus), f);
  g_signal_connect(f->fenetre, "focus-out-event", G_CALLBACK(sur_focus), f);
  brancher_navigation(f);
  g_signal_connect(f->vue, "web-process-terminated", G_CALLBACK(sur_processus_termine), f);
  g_signal_connect(f->vue, "load-failed", G_CALLBACK(sur_chargement_echoue), f);
  brancher_page(f);
  g_signal_connect(f->vue, "create", G_CALLBACK(plateforme::gtk::sur_create), f);
  g_signal_connect(f->vue, "ready-to-show", G_CALLBACK(sur_pret), f);
  g_signal_connect(f->vue, "close", G_CALLBACK(sur_fermeture_script), f);
  if (chronologie::active()) g_signal_connect(f->vue, "load-changed", G_CALLBACK(marquer_chargement), nullptr);
}

ResultatVide MoteurGtk::creer_fenetre(const ConstructeurFenetre& c) {
  if (!boucle_) return echec("moteur non initialisé");
  // Un libellé en double est refusé par le noyau avant d'arriver ici.
  std::string uri;
  if (const auto* p = std::get_if<PageLocale>(&c.adresse))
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
  brut->page = webkit_web_view_get_page_id(brut->vue);
  decisions_directes_->suivre(brut->page, brut->label);
  fenetres_.emplace(c.label, std::move(f));
  if (geometrie_) {
    std::optional<std::pair<int, int>> minimum;
    if (c.taille_minimale)
      minimum =
          std::pair{static_cast<int>(c.taille_minimale->largeur), static_cast<int>(c.taille_minimale->hauteur)};
    geometrie_->a_la_creation(brut->fenetre, brut->label, minimum);
  }
  if (apparentee) {
    // Dans « create » : WebKit charge lui-même l'adresse demandée, et la
    // fenêtre se montre sur « ready-to-show ».
    return {};
  }
  webkit_web_view_load_uri(brut->vue, uri.c_str());
  if (c.visible) gtk_widget_show(GTK_WIDGET(brut->fenetre));
  chronologie::marquer("fenetre", c.label);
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
    // Une demande sans geste de l'utilisateur (selon WebKit et selon nos
    // propres appuis dans la vue) ne remet rien au système.
    PorteeRemise r(*this, webkit_navigation_action_is_user_gesture(action) ? f : nullptr);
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
  decisions_directes_->oublier(f->page);
  if (geometrie_ && !arrete_) geometrie_->a_la_fermeture(f->fenetre, label);
  auto it = fenetres_.find(label);
  std::unique_ptr<FenetreGtk> garde;
  if (it != fenetres_.end()) {
    garde = std::move(it->second);
    fenetres_.erase(it);
  }
  if (Noyau* n = noyau()) {
    EvenementFenetre e;
    e.genre = GenreEvenementFenetre::Detruite;
    n->evenement_fenetre(label, e);
  }
  // FenetreGtk est libérée à la fin de la boucle : les rappels de la vue en
  // cours de destruction ne la voient plus dans les tables.
  if (garde) sur_boucle([g = std::shared_ptr<FenetreGtk>(std::move(garde))] {});
}

ResultatVide MoteurGtk::montrer(std::string_view label) {
  return sur_fenetre(label, [](FenetreGtk& f) -> ResultatVide {
    f.visible = true;
    gtk_widget_show(GTK_WIDGET(f.fenetre));
    return {};
  });
}

ResultatVide MoteurGtk::cacher(std::string_view label) {
  return sur_fenetre(label, [](FenetreGtk& f) -> ResultatVide {
    f.visible = false;
    gtk_widget_hide(GTK_WIDGET(f.fenetre));
    return {};
  });
}

ResultatVide MoteurGtk::desminimiser(std::string_view label) {
  return sur_fenetre(label, [](FenetreGtk& f) -> ResultatVide {
    gtk_window_deiconify(f.fenetre);
    return {};
  });
}

ResultatVide MoteurGtk::minimiser(std::string_view label) {
  return sur_fenetre(label, [](FenetreGtk& f) -> ResultatVide {
    gtk_window_iconify(f.fenetre);
    return {};
  });
}

Resultat<bool> MoteurGtk::est_focalisee(std::string_view label) {
  return sur_fenetre(label,
                     [](FenetreGtk& f) -> Resultat<bool> { return gtk_window_is_active(f.fenetre) != FALSE; });
}

ResultatVide MoteurGtk::focaliser(std::string_view label) {
  return sur_fenetre(label, [](FenetreGtk& f) -> ResultatVide {
    gtk_window_present_with_time(f.fenetre, GDK_CURRENT_TIME);
    return {};
  });
}

ResultatVide MoteurGtk::definir_titre(std::string_view label, const std::string& titre) {
  return sur_fenetre(label, [&](FenetreGtk& f) -> ResultatVide {
    gtk_window_set_title(f.fenetre, titre.c_str());
    return {};
  });
}

ResultatVide MoteurGtk::naviguer(std::string_view label, const std::string& url) {
  return sur_fenetre(label, [&](FenetreGtk& f) -> ResultatVide {
    if (f.dans_echec) {
      f.navigation_apres_echec = url;
      return {};
    }
    chronologie::marquer("charger", url);
    webkit_web_view_load_uri(f.vue, url.c_str());
    return {};
  });
}

ResultatVide MoteurGtk::emettre(std::string_view label, const std::string& evenement,
                                const std::string& charge_json) {
  FenetreGtk* f = trouver(label);
  if (!f) return echec(FENETRE_ABSENTE);
  // La charge est du JSON déjà sérialisé, donc une expression JavaScript.
  Json verifie = Json::parse(charge_json, nullptr, false);
  if (verifie.is_discarded()) return echec("charge d'événement illisible");
  std::string script = "(function(){var d=window[" + json_texte(distributeur_) + "];if(d)d(" +
                       json_texte(evenement) + "," +
                       verifie.dump(-1, ' ', false, Json::error_handler_t::replace) + ");})();";
  webkit_web_view_evaluate_javascript(f->vue, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace plateforme::gtk
