// Lecteurs stricts sur l'interface SAX de nlohmann/json : elle seule laisse
// voir une clé répétée (un objet construit garderait la dernière) et la forme
// tableau, et permet de sauter un membre inconnu sans rien construire, quelle
// que soit sa profondeur.
#include "coquille/enregistrements.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "plateforme/texte/blancs.hpp"

namespace orniq {

namespace {

using json = nlohmann::json;
using plateforme::sans_blancs_unicode;

// Record names quoted in refusal messages, as in "longueur invalide : 1 élément(s), attendu struct
// Configuration with 4 elements".
constexpr std::string_view ATTENDU_CONFIGURATION = "struct Configuration";
constexpr std::string_view ATTENDU_IDENTITE = "struct Identite";
constexpr std::string_view ATTENDU_NATURE = "`demonstration` ou `production`";

// Un enregistrement à lire : quatre membres, dans l'ordre d'écriture et de la
// forme tableau. Les deux premiers sont des textes obligatoires, le troisième
// la Nature, le quatrième un texte facultatif.
struct Description {
  std::array<std::string_view, 4> noms;
  std::string_view attendu;
};

// Only the first two names are checked for presence when an object closes. nature and nom may be
// absent and then keep their defaults.
constexpr Description DESCRIPTION_CONFIGURATION{{"url", "instance", "nature", "nom"}, ATTENDU_CONFIGURATION};
// Same layout as the configuration with numero in first place, so the two readers differ only by
// these names.
constexpr Description DESCRIPTION_IDENTITE{{"numero", "instance", "nature", "nom"}, ATTENDU_IDENTITE};

// Indexes into Description::noms. AUCUN_MEMBRE equals the array size, so the name search in key()
// stops on it when no name matches.
constexpr std::size_t MEMBRE_NATURE = 2;
constexpr std::size_t MEMBRE_NOM = 3;
constexpr std::size_t AUCUN_MEMBRE = 4;  // clé inconnue : sa valeur est sautée

// Les quatre champs lus, communs aux deux enregistrements.
struct Champs {
  std::array<std::string, 4> textes;  // l'indice MEMBRE_NATURE reste vide
  // Kept when nature is missing from an object or from a two-element array.
  Nature nature = Nature::Production;
};

// Case-sensitive exact match. Any other spelling is an unknown variant.
std::optional<Nature> nature_nommee(std::string_view nom) {
  if (nom == "demonstration") return Nature::Demonstration;
  if (nom == "production") return Nature::Production;
  return std::nullopt;
}

// Gestionnaire SAX : un automate qui refuse l'enregistrement entier à la
// première entorse (il rend faux, ce qui arrête l'analyse).
class Lecteur {
 public:
  // description nulle : on lit une Nature seule.
  explicit Lecteur(const Description* description) : description_(description) {}

  // Every scalar callback funnels into scalaire with a type word for messages. Only string passes
  // its text, so only a string can fill a field.
  bool null() { return scalaire("null", nullptr); }
  bool boolean(bool b) { return scalaire(b ? "un booléen true" : "un booléen false", nullptr); }
  bool number_integer(json::number_integer_t) { return scalaire("un nombre", nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalaire("un nombre", nullptr); }
  bool number_float(json::number_float_t, const std::string&) { return scalaire("un nombre", nullptr); }
  bool string(std::string& s) { return scalaire("une chaîne", &s); }
  bool binary(json::binary_t&) { return scalaire("des octets", nullptr); }

  // Objects and arrays share one opening routine and one closing routine, told apart by the flag.
  bool start_object(std::size_t) { return ouverture(true); }
  bool start_array(std::size_t) { return ouverture(false); }
  bool end_object() { return fermeture(true); }
  bool end_array() { return fermeture(false); }

  // Inside a skipped value, keys are ignored. In the record object, a known name is marked present
  // and a repeated one refuses the whole record. An unknown name sets membre_ to AUCUN_MEMBRE so
  // that its value is skipped. In an object-form Nature the key is the variant itself, as in
  // {"demonstration": null}.
  bool key(std::string& k) {
    switch (etat_) {
      case Etat::Saut:
        return true;
      case Etat::ObjetCle: {
        std::size_t i = 0;
        while (i < AUCUN_MEMBRE && description_->noms[i] != k) ++i;
        if (i < AUCUN_MEMBRE) {
          if (presents_[i]) return refuser("champ `" + k + "` en double");
          presents_[i] = true;
        }
        membre_ = i;
        etat_ = Etat::ObjetValeur;
        return true;
      }
      case Etat::NatureCle: {
        auto n = nature_nommee(k);
        if (!n) return refuser("variante `" + k + "` inconnue, attendu " + std::string(ATTENDU_NATURE));
        champs_.nature = *n;
        etat_ = Etat::NatureNull;
        return true;
      }
      // A second key inside an object-form Nature.
      case Etat::NatureFin:
        return refuser("une Nature sous forme d'objet n'a qu'un membre");
      default:
        return refuser("clé inattendue");
    }
  }

  // Keeps only the first message, adds the byte position, and stops the parse.
  bool parse_error(std::size_t position, const std::string&, const json::exception& e) {
    if (erreur_.empty()) erreur_ = std::string(e.what()) + " (octet " + std::to_string(position) + ")";
    return false;
  }

  // True only once the whole record has been consumed, closing bracket included.
  bool fini() const { return etat_ == Etat::Fini; }
  const std::string& erreur() const { return erreur_; }
  Champs& champs() { return champs_; }

 private:
  enum class Etat {
    Debut,        // avant l'enregistrement
    ObjetCle,     // dans l'objet : une clé ou la fin
    ObjetValeur,  // dans l'objet : la valeur du membre_ (ou à sauter)
    Tableau,      // dans le tableau : l'élément d'indice index_ ou la fin
    NatureCle,    // Nature en objet : la clé
    NatureNull,   // Nature en objet : la valeur null
    NatureFin,    // Nature en objet : l'accolade fermante
    Saut,         // dans une valeur inconnue, profondeur_ niveaux plus bas
    Fini,
  };

  // description_ is null only for the lone Nature reader, whose messages name the Nature variants
  // instead.
  std::string_view attendu() const { return description_ ? description_->attendu : ATTENDU_NATURE; }

  // Later refusals keep the first message. Returning false makes the SAX parser stop.
  bool refuser(std::string message) {
    if (erreur_.empty()) erreur_ = std::move(message);
    return false;
  }

  bool type_invalide(std::string_view genre, std::string_view attendu) {
    return refuser("type invalide : " + std::string(genre) + ", attendu " + std::string(attendu));
  }

  // Une valeur entière vient d'être lue au premier niveau de l'enregistrement.
  void apres_valeur() {
    // With no description, the value just read was the whole input, so reading is finished.
    if (!description_) {
      etat_ = Etat::Fini;
    } else if (tableau_) {
      ++index_;
      etat_ = Etat::Tableau;
    } else {
      etat_ = Etat::ObjetCle;
    }
  }

  // Le membre que la prochaine valeur remplit, ou une erreur.
  bool membre_suivant(std::size_t& membre) {
    // In object form, the preceding key chose the member. In array form, the position decides.
    if (etat_ == Etat::ObjetValeur) {
      membre = membre_;
      return true;
    }
    // index_ counts the elements already read. At 4 the record is full, so a fifth element is
    // refused.
    if (index_ >= 4) {
      return refuser("longueur invalide : plus de 4 éléments, attendu " + std::string(description_->attendu) +
                     " with 4 elements");
    }
    membre = index_;
    return true;
  }

  // A Nature given as a plain string, such as "production". A non-string arrives with s null and
  // has the wrong type.
  bool valeur_nature(std::string_view genre, std::string* s) {
    if (!s) return type_invalide(genre, ATTENDU_NATURE);
    auto n = nature_nommee(*s);
    if (!n) return refuser("variante `" + *s + "` inconnue, attendu " + std::string(ATTENDU_NATURE));
    champs_.nature = *n;
    apres_valeur();
    return true;
  }

  // Dispatches on the state. Inside a skipped value anything is accepted. At the top level, a
  // record must be an object or an array, while a lone Nature may be a string. After a Nature key,
  // only null is allowed.
  bool scalaire(std::string_view genre, std::string* s) {
    switch (etat_) {
      case Etat::Saut:
        return true;
      case Etat::Debut:
        if (!description_) return valeur_nature(genre, s);
        return type_invalide(genre, attendu());
      case Etat::NatureNull:
        if (genre != "null") return type_invalide(genre, "null");
        etat_ = Etat::NatureFin;
        return true;
      case Etat::ObjetValeur:
      case Etat::Tableau: {
        std::size_t membre;
        if (!membre_suivant(membre)) return false;
        // Only an unknown object member reaches this branch, because array positions always stay
        // below 4. Its scalar value is consumed and ignored.
        if (membre == AUCUN_MEMBRE) {
          apres_valeur();
          return true;
        }
        if (membre == MEMBRE_NATURE) return valeur_nature(genre, s);
        // Text fields accept only strings: null, numbers and booleans are refused.
        if (!s) return type_invalide(genre, "une chaîne");
        champs_.textes[membre] = std::move(*s);
        apres_valeur();
        return true;
      }
      default:
        return refuser("valeur inattendue");
    }
  }

  // An object or array under an unknown key switches to skipping, and the depth count lets the
  // matching close end it. For {"x":{"y":[1]}}, the depth rises to 2 at the array, then falls back
  // to 0, and reading returns to ObjetCle.
  bool ouverture(bool objet) {
    const std::string_view genre = objet ? "un objet" : "un tableau";
    switch (etat_) {
      case Etat::Saut:
        ++profondeur_;
        return true;
      case Etat::Debut:
        if (!description_) {
          if (!objet) return type_invalide(genre, ATTENDU_NATURE);
          etat_ = Etat::NatureCle;
          return true;
        }
        // Remembers the record's form so that apres_valeur knows whether to advance the index or
        // expect a key.
        tableau_ = !objet;
        etat_ = objet ? Etat::ObjetCle : Etat::Tableau;
        return true;
      case Etat::ObjetValeur:
      case Etat::Tableau: {
        std::size_t membre;
        if (!membre_suivant(membre)) return false;
        if (membre == AUCUN_MEMBRE) {
          etat_ = Etat::Saut;
          profondeur_ = 1;
          return true;
        }
        // Only the nature member may be a nested value, and only as an object.
        if (membre == MEMBRE_NATURE && objet) {
          etat_ = Etat::NatureCle;
          return true;
        }
        return type_invalide(genre, membre == MEMBRE_NATURE ? ATTENDU_NATURE : "une chaîne");
      }
      case Etat::NatureNull:
        return type_invalide(genre, "null");
      default:
        return refuser("valeur inattendue");
    }
  }

  // At the end of the record object, the first two members must have appeared: url or numero, and
  // instance.
  bool fermeture(bool objet) {
    switch (etat_) {
      case Etat::Saut:
        if (--profondeur_ == 0) apres_valeur();
        return true;
      case Etat::ObjetCle:
        for (std::size_t i = 0; i < MEMBRE_NATURE; ++i) {
          if (!presents_[i]) return refuser("champ `" + std::string(description_->noms[i]) + "` manquant");
        }
        etat_ = Etat::Fini;
        return true;
      case Etat::Tableau:
        // An array needs two to four elements. ["u","i"] is accepted with the default nature and
        // an empty nom, while ["u"] is refused with length 1.
        if (index_ < 2) {
          return refuser("longueur invalide : " + std::to_string(index_) + " élément(s), attendu " +
                         std::string(description_->attendu) + " with 4 elements");
        }
        etat_ = Etat::Fini;
        return true;
      // An empty object {} given as a Nature.
      case Etat::NatureCle:
        return refuser("une Nature sous forme d'objet a exactement un membre");
      // The closing brace after the null ends an object-form Nature, which then counts as one
      // value, just as a string would.
      case Etat::NatureFin:
        apres_valeur();
        return true;
      default:
        // L'analyseur n'appelle pas une fermeture du mauvais genre.
        (void)objet;
        return refuser("fermeture inattendue");
    }
  }

  // Null for a lone Nature. Otherwise it points to one of the description constants above.
  const Description* description_;
  Etat etat_ = Etat::Debut;
  bool tableau_ = false;
  // Number of array elements read so far.
  std::size_t index_ = 0;
  std::size_t membre_ = AUCUN_MEMBRE;
  // Nesting depth inside a skipped value.
  std::size_t profondeur_ = 0;
  // Which known object members have appeared, for the duplicate and missing checks.
  std::array<bool, 4> presents_{};
  Champs champs_;
  std::string erreur_;
};

// Blancs, une valeur, blancs, fin du texte ; JSON standard seulement.
plateforme::ResultatVide analyser(std::string_view texte, Lecteur& lecteur) {
  // L'analyseur de nlohmann saute une marque d'ordre des octets en tête :
  // ici ce n'est pas un blanc, donc une erreur.
  if (!texte.empty() && static_cast<unsigned char>(texte.front()) == 0xEF) {
    return plateforme::echec("marque d'ordre des octets en tête");
  }
  // strict=true makes any non-blank text after the single value an error.
  const bool ok = json::sax_parse(texte.begin(), texte.end(), &lecteur, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // Both the parser result and the reader's end state are checked. When the reader set no message,
  // the generic text is used.
  if (!ok || !lecteur.fini()) {
    return plateforme::echec(lecteur.erreur().empty() ? std::string("JSON illisible") : lecteur.erreur());
  }
  return {};
}

// Runs a reader with the given layout. On failure, any partly filled fields are discarded.
plateforme::Resultat<Champs> lire_champs(std::string_view texte, const Description& d) {
  Lecteur lecteur(&d);
  if (auto r = analyser(texte, lecteur); !r) return std::unexpected(std::move(r.error()));
  return std::move(lecteur.champs());
}

void ajouter_chaine(std::string& sortie, std::string_view texte) {
  sortie += '"';
  for (char c : texte) {
    switch (c) {
      case '"':
        sortie += "\\\"";
        break;
      case '\\':
        sortie += "\\\\";
        break;
      case '\b':
        sortie += "\\b";
        break;
      case '\t':
        sortie += "\\t";
        break;
      case '\n':
        sortie += "\\n";
        break;
      case '\f':
        sortie += "\\f";
        break;
      case '\r':
        sortie += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // Six characters plus the terminating null.
          char echappe[7];
          std::snprintf(echappe, sizeof echappe, "\\u%04x", static_cast<unsigned>(c));
          sortie += echappe;
        } else {
          sortie += c;
        }
    }
  }
  sortie += '"';
}

}  // namespace

std::string_view attendu_configuration() { return ATTENDU_CONFIGURATION; }
std::string_view attendu_identite() { return ATTENDU_IDENTITE; }

// Reads a Nature alone, written either as "production" or as {"production":null}.
plateforme::Resultat<Nature> lire_nature(std::string_view texte) {
  Lecteur lecteur(nullptr);
  if (auto r = analyser(texte, lecteur); !r) return std::unexpected(std::move(r.error()));
  return lecteur.champs().nature;
}

plateforme::Resultat<Configuration> lire_configuration(std::string_view texte) {
  auto champs = lire_champs(texte, DESCRIPTION_CONFIGURATION);
  if (!champs) return std::unexpected(std::move(champs.error()));
  // textes[MEMBRE_NATURE] is never filled: the nature comes from its own field.
  return Configuration{std::move(champs->textes[0]), std::move(champs->textes[1]), champs->nature,
                       std::move(champs->textes[MEMBRE_NOM])};
}

plateforme::Resultat<Identite> lire_identite_stricte(std::string_view texte) {
  auto champs = lire_champs(texte, DESCRIPTION_IDENTITE);
  if (!champs) return std::unexpected(std::move(champs.error()));
  return Identite{std::move(champs->textes[0]), std::move(champs->textes[1]), champs->nature,
                  std::move(champs->textes[MEMBRE_NOM])};
}

// Every strict-read failure collapses into PasUneInstance, and the detailed message is dropped.
std::expected<Identite, ErreurInstance> lire_identite(std::string_view texte) {
  auto identite = lire_identite_stricte(texte);
  if (!identite) return std::unexpected(ErreurInstance::PasUneInstance);
  // Le retrait des blancs ne sert qu'au test : le nom reste tel que lu.
  if (sans_blancs_unicode(identite->instance).empty()) return std::unexpected(ErreurInstance::SansNom);
  return std::move(*identite);
}

// Textes montrés tels quels par les pages : sans adresse ni message du système.
std::string texte(ErreurInstance e) {
  switch (e) {
    case ErreurInstance::DelaiDepasse:
      return "L'instance n'a pas répondu en " + std::to_string(DELAI_REPONSE_INSTANCE) + " secondes.";
    case ErreurInstance::Introuvable:
      return "Cette adresse n'existe pas ou l'instance est arrêtée. Vérifiez l'orthographe.";
    case ErreurInstance::Injoignable:
      return "Impossible de joindre l'instance. Vérifiez votre connexion réseau.";
    case ErreurInstance::PasUneInstance:
      return "Cette adresse ne répond pas comme une instance.";
    case ErreurInstance::SansNom:
      return "Cette instance n'a pas de nom : elle est mal installée.";
  }
  // Reached only for a value outside the enumerators.
  plateforme::fatal("genre d'ErreurInstance connu");
}

// Reserves room for the two quotes. Escapes may grow the string beyond that.
std::string chaine_json(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size() + 2);
  ajouter_chaine(sortie, texte);
  return sortie;
}

std::string ecrire_nature(Nature n) {
  return n == Nature::Demonstration ? "\"demonstration\"" : "\"production\"";
}

// Compact form in the reader's array order. nom is always written, even when empty.
std::string ecrire_configuration(const Configuration& c) {
  std::string s = "{\"url\":";
  ajouter_chaine(s, c.url);
  s += ",\"instance\":";
  ajouter_chaine(s, c.instance);
  s += ",\"nature\":";
  s += ecrire_nature(c.nature);
  s += ",\"nom\":";
  ajouter_chaine(s, c.nom);
  s += '}';
  return s;
}

// Same members, indented by two spaces. This form is saved to config.json, where deja_ecrit
// compares its exact bytes.
std::string ecrire_configuration_indentee(const Configuration& c) {
  std::string s = "{\n  \"url\": ";
  ajouter_chaine(s, c.url);
  s += ",\n  \"instance\": ";
  ajouter_chaine(s, c.instance);
  s += ",\n  \"nature\": ";
  s += ecrire_nature(c.nature);
  s += ",\n  \"nom\": ";
  ajouter_chaine(s, c.nom);
  s += "\n}";
  return s;
}

// demonstration is written as a JSON boolean, unlike the Nature string in a configuration.
std::string ecrire_instance_verifiee(const InstanceVerifiee& v) {
  std::string s = "{\"url\":";
  ajouter_chaine(s, v.url);
  s += ",\"instance\":";
  ajouter_chaine(s, v.instance);
  s += ",\"numero\":";
  ajouter_chaine(s, v.numero);
  s += ",\"demonstration\":";
  s += v.demonstration ? "true" : "false";
  s += '}';
  return s;
}

// The identity's numero is dropped, and the verified address becomes the url.
Configuration remplacer_url(Identite identite, const plateforme::Url& adresse) {
  return Configuration{adresse.texte(), std::move(identite.instance), identite.nature, std::move(identite.nom)};
}

}  // namespace orniq
