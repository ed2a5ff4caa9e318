// Les deux schémas du moteur : pages embarquées (SCHEMA_LOCAL) et pont des
// commandes (SCHEMA_IPC).
#include <libsoup/soup.h>

#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/chronologie.hpp"

namespace plateforme::gtk {

namespace {

// Taille maximale d'un corps de commande lu depuis une page : au-delà,
// l'appel est refusé sans que le reste soit lu.
constexpr std::size_t CORPS_MAX = std::size_t{1024} * 1024;
constexpr gsize MORCEAU = gsize{64} * 1024;
constexpr const char* TEXTE_SATURE = "appel refusé : trop d'appels en cours";

// Termine une requête de schéma avec ce statut, ce type et ce corps.
void repondre(WebKitURISchemeRequest* requete, int statut, const char* type, const std::string& corps,
              SoupMessageHeaders* entetes = nullptr) {
  g_autoptr(GBytes) octets = g_bytes_new(corps.data(), corps.size());
  g_autoptr(GInputStream) flux = g_memory_input_stream_new_from_bytes(octets);
  g_autoptr(WebKitURISchemeResponse) r = webkit_uri_scheme_response_new(flux, static_cast<gint64>(corps.size()));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(statut), nullptr);
  webkit_uri_scheme_response_set_content_type(r, type);
  if (entetes) webkit_uri_scheme_response_set_http_headers(r, entetes);  // prend entetes
  webkit_uri_scheme_request_finish_with_response(requete, r);
}

// Réponse différée à un appel du pont. La requête WebKit n'est touchée que sur
// le fil de l'interface ; on ne garde pas la vue, seulement son numéro.
class CanalGtk final : public CanalReponse {
 public:
  CanalGtk(MoteurGtk* moteur, WebKitURISchemeRequest* requete, std::string origine, std::uint64_t numero_vue)
      : moteur_(moteur),
        requete_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(requete))),
        origine_(std::move(origine)),
        numero_vue_(numero_vue) {}
  ~CanalGtk() override {
    if (requete_) envoyer(500, json_texte("la commande n'a pas répondu"));
  }
  void resoudre_json(std::string texte_json) override { envoyer(200, std::move(texte_json)); }
  void rejeter(std::string texte) override { envoyer(400, json_texte(texte)); }

  static void terminer(WebKitURISchemeRequest* requete, int statut, const std::string& corps,
                       const std::string& origine) {
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!origine.empty()) soup_message_headers_append(entetes, "Access-Control-Allow-Origin", origine.c_str());
    soup_message_headers_append(entetes, "Cache-Control", "no-store");
    repondre(requete, statut, "application/json", corps, entetes);
  }

 private:
  void envoyer(int statut, std::string corps) {
    // La référence passe à la boucle, qui la rend après avoir répondu.
    WebKitURISchemeRequest* requete = requete_.lacher();
    if (!requete) return;
    MoteurGtk* moteur = moteur_;
    std::uint64_t numero = numero_vue_;
    std::string origine = std::move(origine_);
    sur_boucle([=, corps = std::move(corps)] {
      // La vue a pu disparaître (fenêtre secondaire fermée) : on lâche alors
      // la requête sans y toucher.
      if (moteur->vue_vivante(numero)) terminer(requete, statut, corps, origine);
      g_object_unref(requete);
    });
  }

  MoteurGtk* moteur_;
  Objet<WebKitURISchemeRequest> requete_;
  std::string origine_;
  std::uint64_t numero_vue_;
};

// Part de la borne commune tenue par un appel, attachée à la requête WebKit :
// elle revient au budget quand WebKit libère la requête (réponse envoyée,
// appel refusé, page fermée), c'est-à-dire quand le corps que la requête tient
// en mémoire est libéré lui aussi ; une réponse encore en file compte donc.
PartBudget* attacher_part(WebKitURISchemeRequest* requete, std::shared_ptr<BudgetOctets> budget) {
  auto* part = new PartBudget(std::move(budget));
  g_object_set_data_full(G_OBJECT(requete), "orniq-part-budget", part,
                         [](gpointer p) { delete static_cast<PartBudget*>(p); });
  return part;
}

void rappel_page(WebKitURISchemeRequest* requete, gpointer d) {
  static_cast<MoteurGtk*>(d)->servir_page(requete);
}

void rappel_ipc(WebKitURISchemeRequest* requete, gpointer d) {
  static_cast<MoteurGtk*>(d)->recevoir_ipc(requete);
}

}  // namespace

void enregistrer_schemas(WebKitWebContext* contexte, MoteurGtk* moteur) {
  webkit_web_context_register_uri_scheme(contexte, std::string(SCHEMA_LOCAL).c_str(), rappel_page, moteur,
                                         nullptr);
  webkit_web_context_register_uri_scheme(contexte, std::string(SCHEMA_IPC).c_str(), rappel_ipc, moteur, nullptr);
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
  for (std::string_view s : {SCHEMA_LOCAL, SCHEMA_IPC}) {
    // Sûrs : pas de contenu mixte depuis une page https ; CORS : fetch y va.
    webkit_security_manager_register_uri_scheme_as_secure(securite, std::string(s).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, std::string(s).c_str());
  }
}

// Pages embarquées : rien du disque, seulement la table de la description.
void MoteurGtk::servir_page(WebKitURISchemeRequest* requete) {
  const char* uri = webkit_uri_scheme_request_get_uri(requete);
  chronologie::marquer("page-demandee", uri);
  g_autoptr(GUri) u = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::optional<std::string> page;
  if (u && g_uri_get_host(u) && std::string_view(g_uri_get_host(u)) == HOTE_LOCAL && noyau_)
    page = noyau_->description().pages.servir(g_uri_get_path(u));
  if (page) {
    // Jamais gardées en cache : une page locale reprend toujours du début.
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(entetes, "Cache-Control", "no-store");
    repondre(requete, 200, "text/html; charset=utf-8", *page, entetes);
  } else {
    repondre(requete, 404, "text/plain; charset=utf-8", "Page introuvable");
  }
}

// Pont des commandes. Qui appelle est dit par WebKit, jamais par la page : la
// vue dont le script a fait la requête, et l'en-tête Origin posé par le
// moteur (un sous-cadre d'une autre origine montre la sienne). Les cadres de
// même origine, et une fenêtre ouverte par script et son ouvrante de même
// origine, ne se distinguent pas : ils partagent la confiance de l'origine.
void MoteurGtk::recevoir_ipc(WebKitURISchemeRequest* requete) {
  Noyau* n = noyau();
  const char* methode = webkit_uri_scheme_request_get_http_method(requete);
  SoupMessageHeaders* entetes = webkit_uri_scheme_request_get_http_headers(requete);
  const char* origine = entetes ? soup_message_headers_get_one(entetes, "Origin") : nullptr;
  WebKitWebView* vue = webkit_uri_scheme_request_get_web_view(requete);
  FenetreGtk* f = vue ? par_vue(vue) : nullptr;
  if (!n || !f || !methode || std::string_view(methode) != "POST" || !origine || !*origine) {
    CanalGtk::terminer(requete, 403, json_texte("appel refusé : requête invalide"), origine ? origine : "");
    return;
  }
  g_autoptr(GUri) u = g_uri_parse(webkit_uri_scheme_request_get_uri(requete), G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::string nom;
  if (u) {
    const char* chemin = g_uri_get_path(u);
    if (chemin && *chemin == '/') ++chemin;
    g_autofree char* decode = chemin ? g_uri_unescape_string(chemin, nullptr) : nullptr;
    if (decode) nom = decode;
  }
  if (nom.empty() || !g_utf8_validate(nom.data(), static_cast<gssize>(nom.size()), nullptr)) {
    CanalGtk::terminer(requete, 400, json_texte("appel refusé : requête invalide"), origine);
    return;
  }
  chronologie::marquer("appel", nom);
  Origine o;
  std::string attendu = std::string(SCHEMA_LOCAL) + "://" + std::string(HOTE_LOCAL);
  if (origine == attendu) {
    o.locale = true;
  } else {
    o.locale = false;
    o.url = origine;
  }
  // Les droits avant le corps : un appel refusé ne fait rien lire ni analyser.
  if (!n->description().droits.autorise(nom, f->label, o)) {
    CanalGtk::terminer(requete, 400, json_texte("Command " + nom + " not allowed by ACL"), origine);
    return;
  }
  // Au-delà de la borne commune, refus aussitôt : la requête n'est pas lue et
  // WebKit la libère sans attendre. Un premier morceau est réservé d'avance.
  PartBudget* part = attacher_part(requete, budget_pont_);
  if (!part->agrandir(MORCEAU)) {
    CanalGtk::terminer(requete, 503, json_texte(TEXTE_SATURE), origine);
    return;
  }
  auto* l = new LectureCorps{this,
                             Objet<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(requete))),
                             Objet<GInputStream>(webkit_uri_scheme_request_get_http_body(requete)),
                             {},
                             f->label,
                             f->numero,
                             std::move(o),
                             std::move(nom),
                             origine,
                             part};
  lire_corps(l);
}

// Le corps se lit par morceaux sur la boucle, sans la bloquer ; la vue a pu
// disparaître entre deux morceaux.
void MoteurGtk::lire_corps(LectureCorps* l) {
  if (l->flux) {
    g_input_stream_read_bytes_async(
        l->flux, MORCEAU, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* resultat, gpointer d) {
          auto* l = static_cast<LectureCorps*>(d);
          g_autoptr(GBytes) morceau = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), resultat, nullptr);
          gsize taille = morceau ? g_bytes_get_size(morceau) : 0;
          // Chaque morceau lu compte dans la borne commune.
          const std::size_t total = l->corps.size() + taille;
          l->trop = taille > 0 && total > CORPS_MAX;
          l->sature = taille > 0 && !l->trop && total > l->part->taille() &&
                      !l->part->agrandir(total - l->part->taille());
          if (taille > 0 && !l->trop && !l->sature) {
            l->corps.append(static_cast<const char*>(g_bytes_get_data(morceau, nullptr)), taille);
            l->moteur->lire_corps(l);
            return;
          }
          l->flux.reset();
          l->moteur->lire_corps(l);
        },
        l);
    return;
  }
  std::unique_ptr<LectureCorps> garde(l);
  WebKitURISchemeRequest* requete = l->requete;  // rendue avec l
  Noyau* n = noyau();
  if (!n || !vue_vivante(l->numero)) return;
  if (l->trop) {
    CanalGtk::terminer(requete, 413, json_texte("appel refusé : corps trop grand"), l->origine);
    return;
  }
  if (l->sature) {
    CanalGtk::terminer(requete, 503, json_texte(TEXTE_SATURE), l->origine);
    return;
  }
  std::variant<Json, Octets> arguments;
  Json j = Json::parse(l->corps, nullptr, false);
  if (!j.is_discarded())
    arguments = std::move(j);
  else
    arguments = Octets{std::vector<std::uint8_t>(l->corps.begin(), l->corps.end())};
  std::string{}.swap(l->corps);  // analysé : le texte n'est plus utile
  auto canal = std::make_unique<CanalGtk>(this, requete, l->origine, l->numero);
  PorteeContexte p(Contexte::RappelSysteme);
  n->recevoir_appel(l->label, std::move(l->o), std::move(l->nom), std::move(arguments), std::move(canal));
}

}  // namespace plateforme::gtk
