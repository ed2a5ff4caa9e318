// Géométrie des fenêtres sur GTK 3 : restaure à la création, suit la
// géométrie normale (hors maximisation) et écrit le fichier à la sortie.
#include <gtk/gtk.h>

#include <map>

#include "plateforme/bureau/geometrie_fenetres.hpp"
#include "plateforme/gtk/geometrie.hpp"
#include "plateforme/systeme/fichiers.hpp"

namespace plateforme::gtk {

namespace {

struct Suivi {
  std::optional<Rectangle> normale;
  bool plein_ecran = false;
};

Rectangle geometrie_actuelle(GtkWindow* f) {
  Rectangle r;
  gtk_window_get_position(f, &r.x, &r.y);
  gtk_window_get_size(f, &r.largeur, &r.hauteur);
  return r;
}

// L'état que le gestionnaire de fenêtres a posé sur le serveur X, lu tout de
// suite : il peut envoyer la géométrie maximisée avant que GDK n'ait traité le
// changement d'état, et cette géométrie-là ne doit pas passer pour normale
// (sinon « dé-maximiser » après un redémarrage rendrait la taille de l'écran).
bool etat_serveur_maximise(GdkWindow* g) {
  static const GdkAtom ETAT = gdk_atom_intern_static_string("_NET_WM_STATE");
  static const GdkAtom ATOME = gdk_atom_intern_static_string("ATOM");
  static const GdkAtom MAX_H = gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_HORZ");
  static const GdkAtom MAX_V = gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT");
  static const GdkAtom PLEIN = gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN");
  GdkAtom type = GDK_NONE;
  gint format = 0, longueur = 0;
  guchar* donnees = nullptr;
  if (!gdk_property_get(g, ETAT, ATOME, 0, 64, FALSE, &type, &format, &longueur, &donnees)) return false;
  bool oui = false;
  if (donnees && format == 32) {
    const auto* atomes = reinterpret_cast<const GdkAtom*>(donnees);
    const auto n = static_cast<std::size_t>(longueur) / sizeof(GdkAtom);
    for (std::size_t i = 0; i < n; ++i)
      if (atomes[i] == MAX_H || atomes[i] == MAX_V || atomes[i] == PLEIN) oui = true;
  }
  g_free(donnees);
  return oui;
}

bool maximisee_ou_plein_ecran(GtkWindow* f, const Suivi& s) {
  if (gtk_window_is_maximized(f) || s.plein_ecran) return true;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(f));
  if (g == nullptr) return false;
  if ((gdk_window_get_state(g) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return true;
  return etat_serveur_maximise(g);
}

std::vector<Rectangle> moniteurs() {
  std::vector<Rectangle> m;
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return m;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
    m.push_back({g.x, g.y, g.width, g.height});
  }
  return m;
}

}  // namespace

// L'état vit dans un shared_ptr : les signaux d'une fenêtre qui survit à
// Geometrie n'en gardent qu'un weak_ptr.
struct EtatGeometrie {
  std::string fichier;
  std::uint32_t drapeaux = 0;
  std::map<std::string, EtatFenetre> etats;
  std::map<std::string, Suivi> suivis;

  void noter_fenetre(GtkWindow* f, const std::string& label) {
    const Suivi& s = suivis[label];
    ObservationFenetre o;
    o.actuelle = geometrie_actuelle(f);
    o.normale = s.normale;
    o.maximisee = gtk_window_is_maximized(f);
    o.plein_ecran = s.plein_ecran;
    o.decorations = gtk_window_get_decorated(f);
    o.visible = gtk_widget_get_visible(GTK_WIDGET(f));
    o.affichee = gtk_widget_get_mapped(GTK_WIDGET(f));
    (void)noter_dans(etats, label, o, drapeaux);
  }
};

namespace {

// Données d'une connexion de signal : l'état peut disparaître avant la fenêtre.
struct Lien {
  std::weak_ptr<EtatGeometrie> interne;
  std::string label;
};

void liberer_lien(gpointer donnees, GClosure*) { delete static_cast<Lien*>(donnees); }

gboolean sur_configuration(GtkWidget* w, GdkEvent*, gpointer donnees) {
  auto* lien = static_cast<Lien*>(donnees);
  // Après la fermeture, la fenêtre n'est plus suivie : rien à noter.
  if (auto i = lien->interne.lock(); i && i->suivis.contains(lien->label)) {
    Suivi& s = i->suivis[lien->label];
    if (gtk_widget_get_mapped(w) && !maximisee_ou_plein_ecran(GTK_WINDOW(w), s))
      s.normale = geometrie_actuelle(GTK_WINDOW(w));
  }
  return FALSE;
}

gboolean sur_etat(GtkWidget*, GdkEventWindowState* ev, gpointer donnees) {
  auto* lien = static_cast<Lien*>(donnees);
  if (auto i = lien->interne.lock(); i && i->suivis.contains(lien->label))
    i->suivis[lien->label].plein_ecran = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace

struct Geometrie::Interne {
  std::shared_ptr<EtatGeometrie> etat = std::make_shared<EtatGeometrie>();
};

Geometrie::Geometrie(std::string dossier_configuration, std::uint32_t drapeaux)
    : interne_(std::make_unique<Interne>()) {
  EtatGeometrie& e = *interne_->etat;
  e.fichier = dossier_configuration + "/.window-state.json";
  e.drapeaux = drapeaux;
  // Illisible ou pas un fichier ordinaire : aucune géométrie retenue.
  if (auto texte = lire_fichier_ordinaire(e.fichier); texte && *texte) e.etats = lire_etats(**texte);
}

Geometrie::~Geometrie() = default;

void Geometrie::a_la_creation(GtkWindow* fenetre, const std::string& label,
                              std::optional<std::pair<int, int>> minimum) {
  EtatGeometrie& i = *interne_->etat;
  i.suivis[label] = Suivi{};
  g_signal_connect_data(fenetre, "configure-event", G_CALLBACK(sur_configuration),
                        new Lien{interne_->etat, label}, liberer_lien, GConnectFlags{});
  g_signal_connect_data(fenetre, "window-state-event", G_CALLBACK(sur_etat), new Lien{interne_->etat, label},
                        liberer_lien, GConnectFlags{});
  const auto it = i.etats.find(label);
  if (it == i.etats.end() || it->second.par_defaut() || !utilisable(it->second)) {
    i.noter_fenetre(fenetre, label);
  } else {
    const EtatFenetre& e = it->second;
    const auto plan = plan_restauration(e, i.drapeaux, moniteurs(), minimum);
    if (plan.decorations) gtk_window_set_decorated(fenetre, *plan.decorations);
    if (plan.position) gtk_window_move(fenetre, plan.position->first, plan.position->second);
    if (plan.taille) {
      gtk_window_set_default_size(fenetre, plan.taille->first, plan.taille->second);
      gtk_window_resize(fenetre, plan.taille->first, plan.taille->second);
    }
    if (plan.maximiser) gtk_window_maximize(fenetre);
    if (plan.plein_ecran) {
      gtk_window_fullscreen(fenetre);
      i.suivis[label].plein_ecran = true;
    }
    // Géométrie normale connue d'avance, pour une fenêtre qui naît maximisée.
    Rectangle normale = geometrie_actuelle(fenetre);
    if (plan.position) std::tie(normale.x, normale.y) = *plan.position;
    if (plan.taille) std::tie(normale.largeur, normale.hauteur) = *plan.taille;
    i.suivis[label].normale = normale;
  }
}

// Le suivi d'une fenêtre fermée s'en va (un libellé ne revient pas dans la
// session) ; son enregistrement reste, pour la session suivante.
void Geometrie::a_la_fermeture(GtkWindow* fenetre, const std::string& label) {
  interne_->etat->noter_fenetre(fenetre, label);
  interne_->etat->suivis.erase(label);
}

void Geometrie::enregistrer(const std::vector<std::pair<GtkWindow*, std::string>>& vivantes) {
  EtatGeometrie& e = *interne_->etat;
  for (const auto& [f, label] : vivantes) e.noter_fenetre(f, label);
  // Rien à signaler à personne : la sortie continue quoi qu'il arrive.
  (void)ecrire_atomiquement(e.fichier, ecrire_etats(e.etats));
}

}  // namespace plateforme::gtk
