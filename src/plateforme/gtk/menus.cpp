// Éléments du menu de la zone de notification, en éléments dbusmenu.
#include "plateforme/gtk/menus.hpp"
#include "plateforme/gtk/menus_interne.hpp"

namespace plateforme::gtk {

namespace {

// Carried by each signal connection so that a click names its own entry: it holds the Interne that
// owns the entry and the internal id the entry was given in creer.
struct Connexion {
  Menus::Interne* interne;
  std::uint64_t id;
};

// The activation signal's arguments are ignored; the internal id in the connection data is passed
// to cliquer, which looks the entry up again.
void sur_element_active(DbusmenuMenuitem*, guint, gpointer donnees) {
  auto* c = static_cast<Connexion*>(donnees);
  c->interne->cliquer(c->id);
}

// Passed as the destroy notify to g_signal_connect_data, so the Connexion is deleted when the
// handler is disconnected, for example by the Interne destructor.
void liberer_connexion(gpointer donnees, GClosure*) { delete static_cast<Connexion*>(donnees); }

// dbusmenu lit « _ » comme marque de mnémonique : aucun élément n'en a.
std::string texte_dbusmenu(const std::string& t) {
  std::string r;
  // Each underscore is doubled so it shows as itself: "a_b" becomes "a__b".
  for (char c : t) {
    r += c;
    if (c == '_') r += '_';
  }
  return r;
}

}  // namespace

Menus::Interne::~Interne() {
  // Le gestionnaire pointe sur nous : débranché avant que l'élément, rendu
  // ensuite, ne survive dans un menu exporté.
  for (auto& [id, e] : entrees) g_signal_handler_disconnect(e.element, e.signal);
}

// A null result means the id was never created here; every public method checks for it before
// touching the entry.
Menus::Interne::Entree* Menus::Interne::trouver(std::uint64_t id) {
  const auto it = entrees.find(id);
  return it == entrees.end() ? nullptr : &it->second;
}

void Menus::Interne::cliquer(std::uint64_t id) {
  Entree* e = trouver(id);
  // Separators never react to a click. Disabled entries do not react either, even if a click still
  // arrives over the bus.
  if (e == nullptr || !e->actif || e->genre == DescriptionElement::Genre::Separateur) return;
  if (e->genre == DescriptionElement::Genre::Case) {
    e->coche = !e->coche;
    dbusmenu_menuitem_property_set_int(
        e->element, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
        e->coche ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
  // Copies : le gestionnaire peut toucher aux menus.
  const std::string id_texte = e->id;
  // sur_activation is copied before the call, so the handler can replace it without destroying the
  // function that is running.
  if (auto f = sur_activation) f(id_texte);
}

Menus::Menus() : interne_(std::make_unique<Interne>()) {}
Menus::~Menus() = default;

// The Genre decides which dbusmenu properties are set. A separator gets only its type, with no
// label, no enabled flag and no toggle state.
Resultat<std::uint64_t> Menus::creer(const DescriptionElement& d) {
  Objet<DbusmenuMenuitem> m(dbusmenu_menuitem_new());
  // The element stays owned by m until it is moved into the entry, so every early return releases
  // it.
  if (m == nullptr) return echec("élément de menu impossible à créer");
  using Genre = DescriptionElement::Genre;
  if (d.genre == Genre::Separateur) {
    dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  } else {
    dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, texte_dbusmenu(d.texte).c_str());
    dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, d.actif);
    if (d.genre == Genre::Case) {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(
          m, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          d.coche ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
  }
  // Internal ids start at 1 and only grow, so no id is reused. The text id d.id is kept separately
  // and may repeat.
  const std::uint64_t id = interne_->suivant++;
  Interne::Entree e;
  e.element = std::move(m);
  e.id = d.id;
  e.genre = d.genre;
  // A separator is stored as inactive, so cliquer rejects it on two counts.
  e.actif = d.genre != Genre::Separateur && d.actif;
  e.coche = d.genre == Genre::Case && d.coche;
  // The handler is connected after the element has moved into the entry. The handler id is kept so
  // the Interne destructor can disconnect it.
  e.signal =
      g_signal_connect_data(e.element, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(sur_element_active),
                            new Connexion{interne_.get(), id}, liberer_connexion, GConnectFlags{});
  interne_->entrees.emplace(id, std::move(e));
  return id;
}

ResultatVide Menus::definir_texte(std::uint64_t id, const std::string& texte) {
  auto* e = interne_->trouver(id);
  if (e == nullptr) return echec("élément de menu inconnu");
  if (e->genre == DescriptionElement::Genre::Separateur) return echec("un séparateur n'a pas de texte");
  dbusmenu_menuitem_property_set(e->element, DBUSMENU_MENUITEM_PROP_LABEL, texte_dbusmenu(texte).c_str());
  return {};
}

ResultatVide Menus::activer(std::uint64_t id, bool actif) {
  auto* e = interne_->trouver(id);
  if (e == nullptr) return echec("élément de menu inconnu");
  if (e->genre == DescriptionElement::Genre::Separateur) return echec("un séparateur ne s'active pas");
  // The cached flag is what cliquer checks. The exported property only changes what the menu
  // displays.
  e->actif = actif;
  dbusmenu_menuitem_property_set_bool(e->element, DBUSMENU_MENUITEM_PROP_ENABLED, actif);
  return {};
}

Resultat<bool> Menus::coche(std::uint64_t id) {
  auto* e = interne_->trouver(id);
  if (e == nullptr) return echec("élément de menu inconnu");
  if (e->genre != DescriptionElement::Genre::Case) return echec("l'élément n'est pas une case à cocher");
  // The cached state is returned. cliquer and cocher keep it in step with the exported toggle
  // state.
  return e->coche;
}

ResultatVide Menus::cocher(std::uint64_t id, bool coche) {
  auto* e = interne_->trouver(id);
  if (e == nullptr) return echec("élément de menu inconnu");
  if (e->genre != DescriptionElement::Genre::Case) return echec("l'élément n'est pas une case à cocher");
  e->coche = coche;
  dbusmenu_menuitem_property_set_int(
      e->element, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      coche ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  return {};
}

}  // namespace plateforme::gtk
