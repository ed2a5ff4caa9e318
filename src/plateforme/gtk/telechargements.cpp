// Téléchargements : la coquille les prend elle-même en main. Le fichier
// arrive dans le dossier de téléchargement de l'utilisateur sous un nom
// libre, écrit d'abord sous un nom temporaire caché du même dossier et
// renommé sans jamais rien remplacer une fois complet ; un échec ne laisse
// rien. Une notification dit la fin ou l'échec. Un téléchargement d'une
// autre origine que le document de la fenêtre demande un geste de
// l'utilisateur dans le cadre qui le lance ; aucun ne remplit le disque.
#include <sys/statvfs.h>
#include <unistd.h>

#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/telechargement.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::gtk {

namespace {

namespace tl = plateforme::telechargement;

// Place libre relue à chaque tranche reçue.
constexpr guint64 TRANCHE_VERIFICATION = 1 << 20;
constexpr std::chrono::minutes AGE_RESTE{10};

struct Telechargement {
  MoteurGtk* moteur;
  std::string dossier;
  std::string temporaire;
  std::string nom;
  guint64 depuis_verification = 0;
  bool refuse = false;  // sans geste : annulé en silence
  bool plein = false;
  bool echoue = false;
};

// Dossier de téléchargement XDG (créé s'il manque et que creer le
// demande), sinon ~/Downloads s'il existe, sinon le dossier personnel.
std::string dossier_telechargements(bool creer) {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && g_path_is_absolute(xdg)) {
    if (creer) g_mkdir_with_parents(xdg, 0700);
    if (g_file_test(xdg, G_FILE_TEST_IS_DIR)) return xdg;
  }
  std::string maison = g_get_home_dir();
  std::string d = maison + "/Downloads";
  return g_file_test(d.c_str(), G_FILE_TEST_IS_DIR) ? d : maison;
}

std::string origine(const char* uri) {
  if (!uri) return "null";
  auto u = Url::analyser(uri);
  return u ? u->origin() : "null";
}

void effacer_temporaire(Telechargement* t) {
  if (t->temporaire.empty()) return;
  unlink(t->temporaire.c_str());
  t->temporaire.clear();
}

void notifier_echec(Telechargement* t) {
  if (t->refuse) return;
  (void)t->moteur->notifier("Téléchargement échoué", t->nom.empty() ? std::string(tl::NOM_PAR_DEFAUT) : t->nom);
}

gboolean sur_destination(WebKitDownload* d, const gchar* propose, gpointer p) {
  auto* t = static_cast<Telechargement*>(p);
  if (t->refuse) return TRUE;
  t->dossier = dossier_telechargements(true);
  t->nom = tl::nom_sur(propose ? propose : "");
  g_autofree char* hasard = g_uuid_string_random();
  t->temporaire = t->dossier + "/" + tl::nom_temporaire(hasard);
  g_autofree char* uri = g_filename_to_uri(t->temporaire.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(d, FALSE);
  if (!uri) {
    t->temporaire.clear();
    webkit_download_cancel(d);
    return TRUE;
  }
  webkit_download_set_destination(d, uri);
  return TRUE;
}

void sur_donnees(WebKitDownload* d, guint64 longueur, gpointer p) {
  auto* t = static_cast<Telechargement*>(p);
  t->depuis_verification += longueur;
  if (t->depuis_verification < TRANCHE_VERIFICATION || t->dossier.empty() || t->plein) return;
  t->depuis_verification = 0;
  struct statvfs sv;
  if (statvfs(t->dossier.c_str(), &sv) != 0) return;
  auto total = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
  auto libre = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  if (libre > tl::reserve(total) + TRANCHE_VERIFICATION) return;
  t->plein = true;
  webkit_download_cancel(d);
}

void sur_echec(WebKitDownload*, GError*, gpointer p) {
  auto* t = static_cast<Telechargement*>(p);
  t->echoue = true;
  effacer_temporaire(t);
  notifier_echec(t);
}

void sur_fin(WebKitDownload*, gpointer p) {
  auto* t = static_cast<Telechargement*>(p);
  if (t->echoue || t->refuse || t->temporaire.empty()) {
    effacer_temporaire(t);
    return;
  }
  auto publie = tl::publier(t->temporaire, t->dossier, t->nom);
  if (!publie) {
    effacer_temporaire(t);
    notifier_echec(t);
    return;
  }
  t->temporaire.clear();
  (void)t->moteur->notifier("Téléchargement terminé", *publie);
}

void sur_debut(WebKitWebContext*, WebKitDownload* d, gpointer p) {
  auto* moteur = static_cast<MoteurGtk*>(p);
  auto* t = new Telechargement{moteur, {}, {}, {}};
  g_object_set_data_full(G_OBJECT(d), "orniq-telechargement", t,
                         [](gpointer x) { delete static_cast<Telechargement*>(x); });
  g_signal_connect(d, "decide-destination", G_CALLBACK(sur_destination), t);
  g_signal_connect(d, "received-data", G_CALLBACK(sur_donnees), t);
  g_signal_connect(d, "failed", G_CALLBACK(sur_echec), t);
  g_signal_connect(d, "finished", G_CALLBACK(sur_fin), t);
  FenetreGtk* f = moteur->par_vue(webkit_download_get_web_view(d));
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  if (!f || !moteur->telechargement_permis(*f, uri)) {
    t->refuse = true;
    webkit_download_cancel(d);
  }
}

}  // namespace

void brancher_telechargements(WebKitWebContext* contexte, MoteurGtk* moteur) {
  g_signal_connect(contexte, "download-started", G_CALLBACK(sur_debut), moteur);
  // Restes d'un programme tué en plein téléchargement : un téléchargement
  // vivant écrit sans cesse, un reste n'a pas bougé depuis longtemps.
  moteur->lancer_tache([] { tl::nettoyer_temporaires(dossier_telechargements(false), AGE_RESTE); });
}

// Le document de la fenêtre et les cadres de son origine téléchargent comme
// dans un navigateur ; un cadre d'une autre origine (blob: et data: compris,
// selon l'origine qui les a faits) seulement par une navigation que WebKit
// dit venue d'un geste dans ce cadre, et sur un geste pas encore pris.
bool MoteurGtk::telechargement_permis(FenetreGtk& f, const char* uri) {
  if (!uri) return false;
  std::string o = origine(uri);
  if (o != "null" && o == origine(webkit_web_view_get_uri(f.vue))) return true;
  return prendre_navigation_geste(f, uri) && prendre_geste(f);
}

}  // namespace plateforme::gtk
