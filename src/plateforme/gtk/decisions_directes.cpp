/*
 * Lets the GDBus thread answer a Decider call at once when the window's pure judgment allows the
 * address, so the interface thread is never waited on. The interface thread maps WebKit page ids
 * to window labels through suivre and oublier. The filter reads each call, asks permise under the
 * mutex, sends a TRUE reply and drops the message. A refusal, an unknown page, a closed judge or a
 * failed send lets the message through unchanged to the usual handler.
 */
#include "plateforme/gtk/decisions_directes.hpp"

#include <cstring>

#include "plateforme/gtk/extension/protocole.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

void DecisionsDirectes::suivre(std::uint64_t page, std::string label) {
  std::lock_guard garde(mutex_);
  // After fermer() the judge is empty, so a late suivre records nothing and that page keeps the
  // usual path.
  if (juge_) pages_[page] = std::move(label);
}

void DecisionsDirectes::oublier(std::uint64_t page) {
  std::lock_guard garde(mutex_);
  pages_.erase(page);
}

void DecisionsDirectes::fermer() {
  std::lock_guard garde(mutex_);
  juge_ = nullptr;
  pages_.clear();
}

bool DecisionsDirectes::permise(std::uint64_t page, std::string_view uri) {
  std::lock_guard garde(mutex_);
  auto it = pages_.find(page);
  // Needs both a tracked page and a live judge; false here only means "not decided here", so the
  // caller passes the call on.
  return it != pages_.end() && juge_ && juge_(it->second, uri);
}

namespace {

bool egal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Dans le fil de GDBus, sans verrou de la connexion : ni attente ni travail
// long, seulement un jugement en mémoire.
GDBusMessage* filtrer(GDBusConnection* connexion, GDBusMessage* message, gboolean entrant, gpointer d) {
  if (!entrant || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) ||
      !egal(g_dbus_message_get_path(message), protocole::CHEMIN) ||
      !egal(g_dbus_message_get_interface(message), protocole::INTERFACE) ||
      !egal(g_dbus_message_get_member(message), protocole::METHODE))
    return message;
  GVariant* corps = g_dbus_message_get_body(message);
  // A missing body, or one of another signature, is passed on untouched.
  if (!corps || !g_variant_is_of_type(corps, G_VARIANT_TYPE("(tsb)"))) return message;
  guint64 page = 0;
  const char* uri = nullptr;
  gboolean redirection = FALSE;
  // &s borrows the string from the body, so uri stays valid only while message is alive.
  g_variant_get(corps, "(t&sb)", &page, &uri, &redirection);
  auto& decisions = *static_cast<std::shared_ptr<DecisionsDirectes>*>(d);
  if (!decisions->permise(page, uri)) return message;
  chronologie::marquer("canal", uri);
  chronologie::marquer("decision-oui", uri);
  g_autoptr(GDBusMessage) reponse = g_dbus_message_new_method_reply(message);
  g_dbus_message_set_body(reponse, g_variant_new("(b)", TRUE));
  // Un envoi impossible (connexion fermée) : le chemin habituel répondra.
  if (!g_dbus_connection_send_message(connexion, reponse, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr))
    return message;
  // Returning nullptr consumes the call, so the filter must release the reference it was given.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

void filtrer_canal(GDBusConnection* connexion, std::shared_ptr<DecisionsDirectes> decisions) {
  // The heap-held shared_ptr keeps the decisions alive while the filter exists; the destroy
  // notifier deletes it when the filter goes.
  g_dbus_connection_add_filter(
      connexion, filtrer, new std::shared_ptr<DecisionsDirectes>(std::move(decisions)),
      +[](gpointer d) { delete static_cast<std::shared_ptr<DecisionsDirectes>*>(d); });
}

}  // namespace plateforme::gtk
