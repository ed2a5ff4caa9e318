// Extension chargée par WebKit dans chaque processus web du programme. Le
// processus de l'interface ne sait pas, avant l'envoi d'une requête lancée
// par script, si elle vise le cadre principal ou un sous-cadre ; ici, si :
// WebKit fixe l'adresse provisoire du cadre principal (webkit_web_page_get_uri)
// au début de son chargement, avant d'émettre « send-request » pour sa
// ressource principale. Une requête à cette adresse (ou dont la réponse de
// redirection venait de cette adresse) est donc celle du document de la
// fenêtre, et elle ne part qu'avec l'accord de la règle du programme. Un
// sous-cadre qui chargerait la même adresse au même moment est jugé comme le
// cadre principal : il est refusé avec lui, jamais laissé passer à sa place.
//
// La règle reste dans le processus de l'interface (la coquille la tient, avec
// l'état d'appairage) : l'extension la demande par un appel D-Bus synchrone
// sur une paire de sockets dont elle confie l'autre bout au programme
// (protocole.hpp). Toute erreur (programme absent, délai dépassé) annule le
// chargement.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plateforme/gtk/extension/protocole.hpp"

namespace {

namespace protocole = plateforme::gtk::protocole;

GDBusConnection* connexion = nullptr;

// Étapes du démarrage, avec ORNIQ_CHRONOLOGIE (mesures) : même format et même
// horloge que le programme, sur la sortie d'erreur héritée de lui.
void marquer(const char* etape, const char* detail) {
  static const bool ACTIVE = std::getenv("ORNIQ_CHRONOLOGIE") != nullptr;
  if (!ACTIVE) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  char ligne[512];
  const int n = std::snprintf(ligne, sizeof ligne, "orniq-chronologie %.3f %s %s\n",
                              static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6, etape,
                              detail ? detail : "");
  if (n > 0)
    (void)!write(STDERR_FILENO, ligne, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof ligne - 1));
}

bool meme(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

gboolean sur_requete(WebKitWebPage* page, WebKitURIRequest* requete, WebKitURIResponse* redirection, gpointer) {
  const char* uri = webkit_uri_request_get_uri(requete);
  const char* principale = webkit_web_page_get_uri(page);
  const char* venue_de = redirection ? webkit_uri_response_get_uri(redirection) : nullptr;
  if (!meme(uri, principale) && !meme(venue_de, principale)) return FALSE;  // ressource ou sous-cadre
  marquer("extension-requete", uri);
  if (!connexion) {
    g_warning("extension sans canal, chargement annulé");
    return TRUE;
  }
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      connexion, nullptr, protocole::CHEMIN, protocole::INTERFACE, protocole::METHODE,
      g_variant_new("(tsb)", webkit_web_page_get_id(page), uri, redirection != nullptr), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, protocole::DELAI_MS, nullptr, &err);
  if (!r) {
    g_warning("décision de navigation sans réponse, chargement annulé : %s", err->message);
    g_clear_error(&err);
    return TRUE;
  }
  gboolean permise = FALSE;
  g_variant_get(r, "(b)", &permise);
  marquer("extension-reponse", uri);
  g_variant_unref(r);
  return permise ? FALSE : TRUE;
}

void sur_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(sur_requete), nullptr);
}

// Le canal : un bout gardé ici, l'autre envoyé au programme avant toute page.
// L'appel synchrone n'attend pas que le programme l'ait reçu : sa requête
// patiente dans la socket jusqu'à ce qu'il la lise.
GDBusConnection* ouvrir_canal(WebKitWebExtension* extension) {
  int bouts[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bouts) != 0) return nullptr;
  GSocket* socket = g_socket_new_from_fd(bouts[0], nullptr);
  if (!socket) {
    close(bouts[0]);
    close(bouts[1]);
    return nullptr;
  }
  GUnixFDList* liste = g_unix_fd_list_new_from_array(&bouts[1], 1);  // prend bouts[1]
  webkit_web_extension_send_message_to_context(
      extension, webkit_user_message_new_with_fd_list(protocole::MESSAGE_CANAL, nullptr, liste), nullptr, nullptr,
      nullptr);
  g_object_unref(liste);
  GSocketConnection* flux = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  // Sans authentification : seul le programme tient l'autre bout.
  GDBusConnection* c = g_dbus_connection_new_sync(G_IO_STREAM(flux), nullptr, G_DBUS_CONNECTION_FLAGS_NONE,
                                                  nullptr, nullptr, nullptr);
  g_object_unref(flux);
  return c;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  marquer("extension-chargee", nullptr);
  connexion = ouvrir_canal(extension);
  // Sans connexion, chaque chargement du cadre principal est annulé.
  g_signal_connect(extension, "page-created", G_CALLBACK(sur_page), nullptr);
}
