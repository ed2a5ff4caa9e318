// Ce que chaque vue offre à l'utilisateur en plus de la page : le zoom
// (Ctrl+plus, Ctrl+moins, Ctrl+0, Ctrl+molette) et les questions
// d'autorisation (micro, caméra, notifications, position) des pages que la
// coquille juge dignes d'être posées ; toute autre demande est refusée.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "plateforme/bureau/page.hpp"
#include "plateforme/gtk/moteur_gtk_interne.hpp"

namespace plateforme::gtk {

namespace {

// ------------------------------------------------------------------- zoom

enum class Zoom { Aucun, Agrandir, Reduire, Retablir };

Zoom zoom_de_touche(guint touche) {
  switch (touche) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return Zoom::Agrandir;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return Zoom::Reduire;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return Zoom::Retablir;
    default:
      return Zoom::Aucun;
  }
}

void zoomer(WebKitWebView* vue, Zoom z) {
  const double actuel = webkit_web_view_get_zoom_level(vue);
  double niveau = 1.0;
  if (z == Zoom::Agrandir)
    niveau = zoom_suivant(actuel, true);
  else if (z == Zoom::Reduire)
    niveau = zoom_suivant(actuel, false);
  webkit_web_view_set_zoom_level(vue, niveau);
}

gboolean sur_touche(GtkWidget*, GdkEventKey* ev, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  const auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
  if ((mods & GDK_CONTROL_MASK) == 0 || (mods & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
  Zoom z = zoom_de_touche(ev->keyval);
  if (z == Zoom::Aucun) {
    // Sur un clavier AZERTY, « 0 » et « + » sont au niveau Maj : la même
    // touche lue avec l'autre état de Maj les retrouve.
    guint autre = 0;
    if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                            ev->hardware_keycode,
                                            static_cast<GdkModifierType>(ev->state ^ GDK_SHIFT_MASK), ev->group,
                                            &autre, nullptr, nullptr, nullptr))
      z = zoom_de_touche(autre);
  }
  if (z == Zoom::Aucun) return FALSE;
  zoomer(f->vue, z);
  return TRUE;
}

gboolean sur_molette(GtkWidget*, GdkEventScroll* ev, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  if ((ev->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double dy = 0;
  if (ev->direction == GDK_SCROLL_UP)
    dy = -1;
  else if (ev->direction == GDK_SCROLL_DOWN)
    dy = 1;
  else if (ev->direction == GDK_SCROLL_SMOOTH)
    dy = ev->delta_y;
  // Un pavé tactile envoie de petits pas : un palier par unité cumulée.
  auto* cumul = static_cast<double*>(g_object_get_data(G_OBJECT(f->vue), "orniq-cumul-molette"));
  if (cumul == nullptr) {
    cumul = new double(0);
    g_object_set_data_full(G_OBJECT(f->vue), "orniq-cumul-molette", cumul,
                           [](gpointer p) { delete static_cast<double*>(p); });
  }
  *cumul += dy;
  while (*cumul <= -1) {
    zoomer(f->vue, Zoom::Agrandir);
    *cumul += 1;
  }
  while (*cumul >= 1) {
    zoomer(f->vue, Zoom::Reduire);
    *cumul -= 1;
  }
  return TRUE;
}

// ---------------------------------------------------------- autorisations

std::optional<GenreAutorisation> genre_de(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return GenreAutorisation::Ecran;
    const bool audio = webkit_user_media_permission_is_for_audio_device(m);
    const bool video = webkit_user_media_permission_is_for_video_device(m);
    if (audio && video) return GenreAutorisation::MicrophoneEtCamera;
    if (video) return GenreAutorisation::Camera;
    return GenreAutorisation::Microphone;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return GenreAutorisation::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return GenreAutorisation::Position;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) return GenreAutorisation::Peripheriques;
  return std::nullopt;  // verrou du pointeur, presse-papiers, stockage tiers… : refusés
}

using Cle = std::pair<std::string, GenreAutorisation>;

// Réponses de l'utilisateur, pour la durée du processus ; demandes en
// attente d'un dialogue ouvert pour la même clé.
std::map<Cle, bool> reponses;
std::map<Cle, std::vector<WebKitPermissionRequest*>> en_attente;

void conclure(const Cle& cle, bool oui, bool retenir) {
  if (retenir) reponses[cle] = oui;
  auto it = en_attente.find(cle);
  if (it == en_attente.end()) return;
  auto demandes = std::move(it->second);
  en_attente.erase(it);
  for (auto* r : demandes) {
    if (oui)
      webkit_permission_request_allow(r);
    else
      webkit_permission_request_deny(r);
    g_object_unref(r);
  }
}

// Temps pendant lequel les boutons d'une question ignorent toute entrée,
// après son apparition et chaque fois qu'elle reprend le focus : une frappe ou
// un clic destinés à la page ne répondent pas à sa place.
constexpr guint DELAI_QUESTION_MS = 1000;

struct Dialogue {
  Cle cle;
  bool repondu = false;
  std::vector<GtkWidget*> boutons;
  guint minuterie = 0;  // délai en cours, 0 une fois écoulé
  // Touches vues enfoncées pendant le délai, ou par répétition après lui :
  // leur répétition automatique n'atteint jamais les boutons.
  std::set<guint16> tenues;
};

// (Re)lance le délai : boutons insensibles, puis sensibles s'il s'écoule.
// Un bouton qui avait le focus le perd : aucun n'en a par défaut.
void armer(Dialogue* e) {
  if (e->minuterie != 0) g_source_remove(e->minuterie);
  e->tenues.clear();  // une touche encore tenue se redéclare par sa répétition
  for (auto* b : e->boutons) gtk_widget_set_sensitive(b, FALSE);
  e->minuterie = g_timeout_add(
      DELAI_QUESTION_MS,
      +[](gpointer p) -> gboolean {
        auto* e = static_cast<Dialogue*>(p);
        e->minuterie = 0;
        for (auto* b : e->boutons) gtk_widget_set_sensitive(b, TRUE);
        return G_SOURCE_REMOVE;
      },
      e);
}

// Les touches arrivent au dialogue modal même quand le focus est resté sur la
// page (saisie en cours). Pendant le délai, aucune ne passe, Échap compris ;
// après lui, la répétition d'une touche enfoncée plus tôt non plus.
gboolean sur_touche_question(GtkWidget*, GdkEventKey* ev, gpointer p) {
  auto* e = static_cast<Dialogue*>(p);
  const guint16 touche = ev->hardware_keycode;
  if (ev->type == GDK_KEY_RELEASE) return e->tenues.erase(touche) > 0 ? TRUE : FALSE;
  if (e->minuterie == 0 && !e->tenues.contains(touche)) return FALSE;
  e->tenues.insert(touche);
  return TRUE;
}

void poser_question(GtkWindow* parent, const Cle& cle) {
  const std::string question = question_autorisation(cle.first, cle.second);
  GtkWidget* d = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Autorisation demandée");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s",
                                           "Votre réponse vaut jusqu'à la fermeture de l'application.");
  // Aucune réponse par défaut : Entrée ou Espace n'activent que le bouton
  // que l'utilisateur a choisi (Tab), jamais un bouton d'office.
  auto* etat = new Dialogue();
  etat->cle = cle;
  etat->boutons = {gtk_dialog_add_button(GTK_DIALOG(d), "Refuser", GTK_RESPONSE_REJECT),
                   gtk_dialog_add_button(GTK_DIALOG(d), "Autoriser", GTK_RESPONSE_ACCEPT)};
  armer(etat);
  g_signal_connect(d, "key-press-event", G_CALLBACK(sur_touche_question), etat);
  g_signal_connect(d, "key-release-event", G_CALLBACK(sur_touche_question), etat);
  g_signal_connect(d, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     armer(static_cast<Dialogue*>(p));
                     return FALSE;
                   }),
                   etat);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint reponse, gpointer p) {
                     auto* e = static_cast<Dialogue*>(p);
                     e->repondu = true;
                     // Échap ou fermeture du dialogue : refus, retenu comme un « Refuser ».
                     conclure(e->cle, reponse == GTK_RESPONSE_ACCEPT, true);
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }),
                   etat);
  // Fenêtre fermée sous le dialogue : la demande est refusée, rien n'est retenu.
  g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* e = static_cast<Dialogue*>(p);
                     if (e->minuterie != 0) g_source_remove(e->minuterie);
                     if (!e->repondu) conclure(e->cle, false, false);
                     delete e;
                   }),
                   etat);
  gtk_widget_show(d);
}

gboolean sur_demande(WebKitWebView* vue, WebKitPermissionRequest* demande, gpointer d) {
  auto* f = static_cast<FenetreGtk*>(d);
  Noyau* n = f->moteur->noyau();
  auto genre = genre_de(demande);
  const char* uri = webkit_web_view_get_uri(vue);
  // L'adresse jugée est celle du cadre principal : les cadres d'autres
  // origines n'atteignent pas micro, caméra ni position sans la permission
  // explicite de la page (politique d'autorisations du moteur).
  const bool demandable = n != nullptr && genre && uri != nullptr && n->autorisation_demandable(uri);
  std::optional<std::string> hote;
  if (demandable) {
    if (auto url = Url::analyser(uri)) hote = url->hote();
  }
  if (!hote) {
    webkit_permission_request_deny(demande);
    return TRUE;
  }
  Cle cle{*hote, *genre};
  if (*genre == GenreAutorisation::Peripheriques) {
    // La liste des périphériques suit la réponse donnée pour le micro ou la
    // caméra : pas de seconde question.
    bool oui = false;
    for (auto g :
         {GenreAutorisation::Microphone, GenreAutorisation::Camera, GenreAutorisation::MicrophoneEtCamera}) {
      auto it = reponses.find(Cle{*hote, g});
      if (it != reponses.end() && it->second) oui = true;
    }
    if (oui)
      webkit_permission_request_allow(demande);
    else
      webkit_permission_request_deny(demande);
    return TRUE;
  }
  if (auto it = reponses.find(cle); it != reponses.end()) {
    if (it->second)
      webkit_permission_request_allow(demande);
    else
      webkit_permission_request_deny(demande);
    return TRUE;
  }
  auto& liste = en_attente[cle];
  liste.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(demande)));
  if (liste.size() == 1) poser_question(f->fenetre, cle);
  return TRUE;
}

}  // namespace

void brancher_page(FenetreGtk* f) {
  g_signal_connect(f->fenetre, "key-press-event", G_CALLBACK(sur_touche), f);
  g_signal_connect(f->vue, "scroll-event", G_CALLBACK(sur_molette), f);
  g_signal_connect(f->vue, "permission-request", G_CALLBACK(sur_demande), f);
}

}  // namespace plateforme::gtk
