#include "plateforme/gtk/reglages_moteur.hpp"

#include "plateforme/systeme/processus.hpp"

namespace plateforme::gtk::reglages {

namespace {
constexpr double INTERVALLE_PRESSION_MEMOIRE_S = 60.0;
}  // namespace

void preparer_processus() {
  // Le moteur saute la sonde de son rendu DMA-BUF (environ 150 ms au
  // démarrage), inutile sans accélération matérielle. Les processus web la
  // lisent à leur lancement ; les programmes que la coquille lance ne
  // l'héritent pas (environnement_enfant).
  poser_variable_moteur("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

WebKitWebContext* creer_contexte(WebKitWebsiteDataManager* gestion, bool bac_a_sable) {
  // Le moniteur de pression mémoire des processus web et réseau relit
  // /proc toutes les 5 s par défaut et réveille le processus même au repos ;
  // une fois par minute suffit pour qu'il soulage encore la mémoire.
  WebKitMemoryPressureSettings* pression = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pression, INTERVALLE_PRESSION_MEMOIRE_S);
  webkit_website_data_manager_set_memory_pressure_settings(pression);
  auto* contexte = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", gestion,
                                                   "memory-pressure-settings", pression, nullptr));
  webkit_memory_pressure_settings_free(pression);
  // Dit ici pour que le plancher des mesures le suive s'il change.
  webkit_web_context_set_cache_model(contexte, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // bubblewrap, seccomp et un mandataire D-Bus filtrant, avant le premier
  // processus web ; l'extension n'y a besoin de rien d'autre que son canal,
  // reçu par la messagerie du moteur.
  if (bac_a_sable) webkit_web_context_set_sandbox_enabled(contexte, TRUE);
  return contexte;
}

WebKitSettings* creer_reglages_vues() {
  WebKitSettings* reglages = webkit_settings_new();
  // Sans composition accélérée : environ 80 Mio de mémoire en moins.
  webkit_settings_set_hardware_acceleration_policy(reglages, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(reglages, TRUE);
  // Micro et caméra pour la téléphonie ; WebRTC là où le moteur l'a compilé
  // (la propriété n'existe pas partout).
  webkit_settings_set_enable_media_stream(reglages, TRUE);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(reglages), "enable-webrtc") != nullptr)
    g_object_set(reglages, "enable-webrtc", TRUE, nullptr);
  return reglages;
}

}  // namespace plateforme::gtk::reglages
