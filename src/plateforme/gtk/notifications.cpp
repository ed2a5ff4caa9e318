// Notifications de bureau par libnotify (org.freedesktop.Notifications).
#include <libnotify/notify.h>

#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

namespace {

// Un serveur qui lit le balisage dans le corps verrait « <b> » ou « & »
// d'un texte venu d'une page comme du balisage : on l'échappe alors.
bool corps_balise() {
  bool balise = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) balise = true;
  g_list_free_full(caps, g_free);
  return balise;
}

}  // namespace

ResultatVide notifier(const std::string& identifiant_application, const std::optional<Image>&,
                      const std::string& titre, const std::string& corps) {
  if (!notify_is_initted() && !notify_init(identifiant_application.c_str()))
    return echec("service de notifications indisponible");
  // Une chaîne D-Bus doit être de l'UTF-8 valide.
  auto valide = [](const std::string& t) {
    g_autofree gchar* v = g_utf8_make_valid(t.c_str(), static_cast<gssize>(t.size()));
    return std::string(v);
  };
  const std::string titre_valide = valide(titre);
  std::string texte = valide(corps);
  if (corps_balise()) {
    g_autofree gchar* e = g_markup_escape_text(texte.c_str(), static_cast<gssize>(texte.size()));
    texte = e;
  }
  g_autoptr(GObject) objet = G_OBJECT(notify_notification_new(titre_valide.c_str(), texte.c_str(), nullptr));
  auto* n = NOTIFY_NOTIFICATION(objet);
  notify_notification_set_app_name(n, identifiant_application.c_str());
  GError* erreur = nullptr;
  // Rend dès que le serveur a pris la notification, sans attendre l'affichage.
  const gboolean ok = notify_notification_show(n, &erreur);
  if (!ok) {
    std::string t = erreur != nullptr ? erreur->message : "notification refusée";
    g_clear_error(&erreur);
    return echec(t);
  }
  return {};
}

}  // namespace plateforme::gtk
