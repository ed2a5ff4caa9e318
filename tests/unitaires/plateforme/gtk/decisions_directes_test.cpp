// Réponses directes du canal de l'extension : ce que le jugement pur permet
// est répondu sans que le fil de l'interface (ici : le fil du test, qui ne
// fait pas tourner sa boucle) n'y soit pour rien ; tout le reste l'attend.
#include "plateforme/gtk/decisions_directes.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/gtk/extension/protocole.hpp"

namespace {

using plateforme::gtk::DecisionsDirectes;
namespace protocole = plateforme::gtk::protocole;
using namespace std::chrono_literals;

constexpr std::uint64_t PAGE_MAIN = 7;

// Les deux bouts d'un canal, montés comme le programme et l'extension les
// montent ; le chemin habituel (l'objet enregistré) répond toujours « non »
// et compte ses appels.
struct Canal {
  GDBusConnection* programme = nullptr;
  GDBusConnection* extension = nullptr;
  std::atomic<int> appels_interface{0};

  explicit Canal(std::shared_ptr<DecisionsDirectes> decisions) {
    int bouts[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bouts) != 0) std::abort();
    programme = connexion(bouts[0], G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING);
    extension = connexion(bouts[1], G_DBUS_CONNECTION_FLAGS_NONE);
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(protocole::XML, nullptr);
    static const GDBusInterfaceVTable VTABLE = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer d) {
          ++static_cast<Canal*>(d)->appels_interface;
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(programme, protocole::CHEMIN, noeud->interfaces[0], &VTABLE, this, nullptr,
                                      nullptr);
    plateforme::gtk::filtrer_canal(programme, std::move(decisions));
    g_dbus_connection_start_message_processing(programme);
  }
  ~Canal() {
    g_dbus_connection_close_sync(extension, nullptr, nullptr);
    g_object_unref(extension);
    g_object_unref(programme);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  static GDBusConnection* connexion(int fd, GDBusConnectionFlags drapeaux) {
    g_autoptr(GSocket) socket = g_socket_new_from_fd(fd, nullptr);
    g_autoptr(GSocketConnection) flux = g_socket_connection_factory_create_connection(socket);
    return g_dbus_connection_new_sync(G_IO_STREAM(flux), nullptr, drapeaux, nullptr, nullptr, nullptr);
  }

  // La question de l'extension, posée depuis un autre fil (comme le
  // processus web) ; la réponse, ou rien après le délai.
  std::future<std::optional<bool>> demander(std::uint64_t page, const char* uri, const char* methode = nullptr,
                                            GVariant* corps = nullptr) {
    if (!corps) corps = g_variant_new("(tsb)", page, uri, FALSE);
    g_variant_ref_sink(corps);
    const char* m = methode ? methode : protocole::METHODE;
    return std::async(std::launch::async, [this, corps, m]() -> std::optional<bool> {
      g_autoptr(GError) e = nullptr;
      g_autoptr(GVariant) r =
          g_dbus_connection_call_sync(extension, nullptr, protocole::CHEMIN, protocole::INTERFACE, m, corps,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
      g_variant_unref(corps);
      if (!r || !g_variant_is_of_type(r, G_VARIANT_TYPE("(b)"))) return std::nullopt;
      gboolean b = FALSE;
      g_variant_get(r, "(b)", &b);
      return b != FALSE;
    });
  }

  // Le fil de l'interface fait tourner sa boucle jusqu'à la réponse.
  static std::optional<bool> attendre_en_tournant(std::future<std::optional<bool>>& f) {
    while (f.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    return f.get();
  }
};

// Un juge qui permet l'instance et note ce qu'on lui demande ; "main" suivie.
struct Juge {
  std::vector<std::string> jugees;  // libellé et adresse, lus après la réponse
  std::shared_ptr<DecisionsDirectes> decisions =
      std::make_shared<DecisionsDirectes>([this](std::string_view label, std::string_view uri) {
        jugees.push_back(std::string(label) + " " + std::string(uri));
        return uri.starts_with("https://acme.velmo.cloud/");
      });
  Juge() { decisions->suivre(PAGE_MAIN, "main"); }
};

TEST(DecisionsDirectes, PermiseSansLeFilDeLInterface) {
  Juge juge;
  Canal canal(juge.decisions);

  // La boucle du fil de l'interface ne tourne pas : la réponse vient quand même.
  auto r = canal.demander(PAGE_MAIN, "https://acme.velmo.cloud/");
  ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(r.get(), std::optional<bool>(true));
  EXPECT_EQ(canal.appels_interface.load(), 0);
  EXPECT_EQ(juge.jugees, std::vector<std::string>{"main https://acme.velmo.cloud/"});
}

// Tout ce que le jugement pur ne permet pas va au fil de l'interface, qui
// tranche : refus, page inconnue, après la fermeture.
TEST(DecisionsDirectes, LeResteAttendLeFilDeLInterface) {
  struct Cas {
    const char* nom;
    std::uint64_t page;
    const char* uri;
    bool fermer;
  };
  const Cas cas[] = {
      {"refusée par le juge", PAGE_MAIN, "https://ailleurs.example/", false},
      {"page inconnue", PAGE_MAIN + 1, "https://acme.velmo.cloud/", false},
      {"après la fermeture", PAGE_MAIN, "https://acme.velmo.cloud/", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Juge juge;
    if (c.fermer) juge.decisions->fermer();
    Canal canal(juge.decisions);
    auto r = canal.demander(c.page, c.uri);
    EXPECT_EQ(r.wait_for(300ms), std::future_status::timeout) << "répondue sans le fil de l'interface";
    EXPECT_EQ(Canal::attendre_en_tournant(r), std::optional<bool>(false));
    EXPECT_EQ(canal.appels_interface.load(), 1);
  }
}

// Un message qui n'est pas la question (autre méthode, autre signature) n'est
// ni jugé ni permis : GDBus le refuse comme avant.
TEST(DecisionsDirectes, UnAutreMessageNEstPasJuge) {
  Juge juge;
  Canal canal(juge.decisions);
  auto autre = canal.demander(PAGE_MAIN, "https://acme.velmo.cloud/", "Autre");
  auto signature =
      canal.demander(PAGE_MAIN, nullptr, nullptr, g_variant_new("(ts)", PAGE_MAIN, "https://acme.velmo.cloud/"));
  EXPECT_EQ(Canal::attendre_en_tournant(autre), std::nullopt);
  EXPECT_EQ(Canal::attendre_en_tournant(signature), std::nullopt);
  EXPECT_TRUE(juge.jugees.empty());
  EXPECT_EQ(canal.appels_interface.load(), 0);
}

TEST(DecisionsDirectes, UneFenetreOublieeNEstPlusJugee) {
  Juge juge;
  auto& decisions = juge.decisions;
  decisions->suivre(PAGE_MAIN + 1, "secondaire-1");
  decisions->oublier(PAGE_MAIN);
  EXPECT_FALSE(decisions->permise(PAGE_MAIN, "https://acme.velmo.cloud/"));
  EXPECT_TRUE(decisions->permise(PAGE_MAIN + 1, "https://acme.velmo.cloud/"));
  decisions->fermer();
  EXPECT_FALSE(decisions->permise(PAGE_MAIN + 1, "https://acme.velmo.cloud/"));
  decisions->suivre(PAGE_MAIN + 2, "secondaire-2");  // après la fermeture : rien
  EXPECT_FALSE(decisions->permise(PAGE_MAIN + 2, "https://acme.velmo.cloud/"));
}

}  // namespace
