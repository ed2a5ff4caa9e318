// Services de bureau vus du moteur : menus et icône de la zone de
// notification, lien vers le navigateur, notifications, démarrage avec la
// session, dossier de configuration.
#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/processus.hpp"

namespace plateforme::gtk {

Resultat<std::uint64_t> MoteurGtk::creer_element_menu(const DescriptionElement& d) { return menus_->creer(d); }
ResultatVide MoteurGtk::element_texte(std::uint64_t id, const std::string& t) {
  return menus_->definir_texte(id, t);
}
ResultatVide MoteurGtk::element_actif(std::uint64_t id, bool a) { return menus_->activer(id, a); }
Resultat<bool> MoteurGtk::element_coche(std::uint64_t id) { return menus_->coche(id); }
ResultatVide MoteurGtk::element_cocher(std::uint64_t id, bool c) { return menus_->cocher(id, c); }

ResultatVide MoteurGtk::construire_icone(const ConstructeurIcone& c) {
  if (!icones_.empty()) return echec("une icône existe déjà");
  std::string id = c.id;
  auto icone = IconeSni::creer(
      *menus_, c, noyau_->description().identifiant,
      [this, id](const std::string& element) {
        if (Noyau* n = noyau()) n->menu_choisi(id, element);
      },
      [this, id](const EvenementIcone& e) {
        if (Noyau* n = noyau()) n->evenement_icone(id, e);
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

bool MoteurGtk::zone_notification_disponible() const {
  for (const auto& [id, icone] : icones_)
    if (icone->hote_present()) return true;
  return false;
}

// Le programme par défaut vient des associations XDG de la session
// (mimeapps.list, fichiers .desktop) ; BROWSER n'est pas lu. Seuls le web,
// le courriel et le téléphone sortent (schema_remis) ; pendant une décision
// de navigation, une remise demande un geste de l'utilisateur dans le cadre
// qui la demande (PorteeRemise), et un appui n'en permet qu'une.
ResultatVide MoteurGtk::ouvrir_lien(const std::string& url) {
  const char* schema = g_uri_peek_scheme(url.c_str());  // en minuscules
  if (!schema || !schema_remis(schema)) return echec("schéma non remis au système");
  if (en_decision_) {
    if (!remise_ || !prendre_geste(*remise_)) return echec("remise sans geste de l'utilisateur");
    remise_ = nullptr;
  }
  g_autoptr(GError) err = nullptr;
  // Le navigateur ne doit pas hériter des réglages que le moteur pose pour lui.
  g_autoptr(GAppLaunchContext) contexte = g_app_launch_context_new();
  for (const auto& nom : variables_moteur()) g_app_launch_context_unsetenv(contexte, nom.c_str());
  if (!g_app_info_launch_default_for_uri(url.c_str(), contexte, &err)) return echec(texte_erreur(err, "échec"));
  return {};
}

// Le service naît sur la connexion de l'application, peu après le démarrage
// (preparer_notifications) ou au premier envoi s'il vient avant : il demande
// alors ses capacités à un serveur qui tourne déjà, et le premier appel
// annoncé ne les attend pas. Un serveur activé à la demande n'est pas démarré
// avant la première notification. Le thème d'icônes de GTK n'est jamais lu
// (plus d'un Mio, et une dizaine de millisecondes sur le premier appel) :
// quelques stat() disent si le programme est installé (icone_dans_hicolor).
Notifications* MoteurGtk::service_notifications() {
  if (!notifications_) {
    GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_.get())) : nullptr;
    if (bus == nullptr) return nullptr;
    notifications_ = std::make_unique<Notifications>(
        bus, noyau_->description().identifiant, noyau_->description().nom_produit, noyau_->description().icone);
  }
  return notifications_.get();
}

void MoteurGtk::preparer_notifications() { (void)service_notifications(); }

ResultatVide MoteurGtk::notifier(const std::string& titre, const std::string& corps) {
  Notifications* n = service_notifications();
  if (n == nullptr) return echec("service de notifications indisponible");
  return n->notifier(titre, corps);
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

}  // namespace plateforme::gtk
