// Canal de l'extension du processus web (extension/protocole.hpp) : chaque
// processus web crée une paire de sockets et nous en confie un bout par la
// messagerie de WebKit ; ses questions de navigation arrivent par là.
//
// Rien n'écoute : ni socket abstraite ni fichier de socket qu'un autre
// utilisateur, ou un autre programme du même utilisateur, pourrait joindre ou
// épuiser. Seul un processus web du programme peut envoyer ce message, et il
// en envoie un à son chargement ; le nombre de canaux ouverts reste borné
// quand même, contre un processus web compromis qui en enverrait sans fin.
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "plateforme/gtk/extension/protocole.hpp"
#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

namespace {

// Bien au-delà du nombre de processus web que WebKit garde en vie.
constexpr int MAX_CANAUX = 64;
int canaux_ouverts = 0;

void appel_extension(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                     GVariant* parametres, GDBusMethodInvocation* invocation, gpointer d) {
  auto* moteur = static_cast<MoteurGtk*>(d);
  if (std::strcmp(methode, protocole::METHODE) != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "inconnue");
    return;
  }
  guint64 page = 0;
  const char* uri = nullptr;
  gboolean redirection = FALSE;
  g_variant_get(parametres, "(t&sb)", &page, &uri, &redirection);
  chronologie::marquer("canal", uri);
  FenetreGtk* f = moteur->par_page(page);
  bool permise = f && moteur->decider_document(f, uri, moteur->prendre_navigation_geste(*f, uri));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", permise));
}

const GDBusInterfaceVTable VTABLE = {appel_extension, nullptr, nullptr, {}};

bool socket_locale_de_flux(int fd) {
  int type = 0, domaine = 0;
  socklen_t n = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) return false;
  n = sizeof domaine;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domaine, &n) == 0 && domaine == AF_UNIX;
}

// Un bout de canal reçu (fd, à nous) : une connexion D-Bus pair à pair, sans
// authentification puisque seul le processus web tient l'autre bout ; gardée
// jusqu'à ce qu'il la ferme (fin du processus web). Ce que le jugement pur
// permet y est répondu dans le fil de GDBus (decisions_directes.hpp) ; le
// reste arrive ici, sur le fil de l'interface.
void ouvrir_canal(MoteurGtk* moteur, int fd) {
  static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(protocole::XML, nullptr);
  if (!noeud || canaux_ouverts >= MAX_CANAUX || !socket_locale_de_flux(fd)) {
    close(fd);
    return;
  }
  g_autoptr(GSocket) socket = g_socket_new_from_fd(fd, nullptr);
  if (!socket) {
    close(fd);
    return;
  }
  g_autoptr(GSocketConnection) flux = g_socket_connection_factory_create_connection(socket);
  GDBusConnection* connexion = g_dbus_connection_new_sync(
      G_IO_STREAM(flux), nullptr, G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING, nullptr, nullptr, nullptr);
  if (!connexion) return;
  if (!g_dbus_connection_register_object(connexion, protocole::CHEMIN, noeud->interfaces[0], &VTABLE, moteur,
                                         nullptr, nullptr)) {
    g_object_unref(connexion);
    return;
  }
  filtrer_canal(connexion, moteur->decisions_directes());
  ++canaux_ouverts;
  g_signal_connect(connexion, "closed", G_CALLBACK(+[](GDBusConnection* c, gboolean, GError*, gpointer) {
                     --canaux_ouverts;
                     g_object_unref(c);
                   }),
                   nullptr);
  g_dbus_connection_start_message_processing(connexion);
}

gboolean sur_message(WebKitWebContext*, WebKitUserMessage* message, gpointer d) {
  if (std::strcmp(webkit_user_message_get_name(message), protocole::MESSAGE_CANAL) != 0) return FALSE;
  GUnixFDList* liste = webkit_user_message_get_fd_list(message);
  if (liste && g_unix_fd_list_get_length(liste) == 1) {
    int fd = g_unix_fd_list_get(liste, 0, nullptr);  // une copie, à nous
    if (fd >= 0) ouvrir_canal(static_cast<MoteurGtk*>(d), fd);
  }
  return TRUE;
}

// Dossier de l'extension : à côté du programme dans l'arbre de construction,
// sinon sous le dossier des bibliothèques de l'installation, dans un
// sous-dossier qui n'est pas un dossier de ldconfig.
std::string dossier_extension() {
  g_autofree char* dossier_programme = g_path_get_dirname(chemin_programme().c_str());
  for (std::string d : {std::string(dossier_programme) + "/extension-web",
                        std::string(dossier_programme) + "/../" + ORNIQ_LIBDIR + "/orniq/extension-web"}) {
    if (g_file_test((d + "/" + protocole::FICHIER).c_str(), G_FILE_TEST_EXISTS)) return d;
  }
  return {};
}

}  // namespace

// L'extension et la réception de ses canaux, avant le premier processus web.
void MoteurGtk::installer_extension() {
  std::string dossier = dossier_extension();
  if (dossier.empty()) {
    g_warning("extension du processus web introuvable : documents jugés à leur réponse");
    return;
  }
  g_signal_connect(contexte_, "user-message-received", G_CALLBACK(sur_message), this);
  webkit_web_context_set_web_extensions_directory(contexte_, dossier.c_str());
}

}  // namespace plateforme::gtk
