// PROVISOIRE — à supprimer dès que l'analyseur d'adresses (url.cpp) et les
// versions (version.cpp) sont intégrés. Définitions faibles et minimales
// (schéma://[infos@]hôte[:port]chemin?requête#fragment) pour que le reste se
// lie et se teste en attendant ; les vraies définitions l'emportent.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

#include "plateforme/description.hpp"
#include "plateforme/url.hpp"

#define ORNIQ_FAIBLE __attribute__((weak))

namespace plateforme {

namespace {
std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
std::optional<std::uint16_t> port_par_defaut(std::string_view schema) {
  if (schema == "http" || schema == "ws") return 80;
  if (schema == "https" || schema == "wss") return 443;
  if (schema == "ftp") return 21;
  return std::nullopt;
}
}  // namespace

ORNIQ_FAIBLE Resultat<Url> Url::analyser(std::string_view entree, const Url* base) {
  while (!entree.empty() && static_cast<unsigned char>(entree.front()) <= 0x20) entree.remove_prefix(1);
  while (!entree.empty() && static_cast<unsigned char>(entree.back()) <= 0x20) entree.remove_suffix(1);
  auto deux_points = entree.find(':');
  bool schema_ok = deux_points != std::string_view::npos && deux_points > 0 &&
                   std::isalpha(static_cast<unsigned char>(entree[0]));
  for (std::size_t i = 0; schema_ok && i < deux_points; ++i) {
    char c = entree[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') schema_ok = false;
  }
  if (!schema_ok) {
    if (base) return base->joindre(entree);
    return echec("schéma absent");
  }
  Url u;
  u.schema_ = minuscules(entree.substr(0, deux_points));
  std::string_view reste = entree.substr(deux_points + 1);
  auto diese = reste.find('#');
  if (diese != std::string_view::npos) {
    u.fragment_ = std::string(reste.substr(diese + 1));
    reste = reste.substr(0, diese);
  }
  auto question = reste.find('?');
  if (question != std::string_view::npos) {
    u.requete_ = std::string(reste.substr(question + 1));
    reste = reste.substr(0, question);
  }
  if (reste.starts_with("//")) {
    reste.remove_prefix(2);
    auto fin_hote = reste.find('/');
    std::string_view autorite = reste.substr(0, fin_hote);
    reste = fin_hote == std::string_view::npos ? std::string_view{} : reste.substr(fin_hote);
    auto arobase = autorite.rfind('@');
    if (arobase != std::string_view::npos) {
      auto infos = autorite.substr(0, arobase);
      auto dp = infos.find(':');
      u.utilisateur_ = std::string(infos.substr(0, dp));
      if (dp != std::string_view::npos) u.mot_de_passe_ = std::string(infos.substr(dp + 1));
      autorite = autorite.substr(arobase + 1);
    }
    auto dp = autorite.rfind(':');
    if (dp != std::string_view::npos && autorite.find(']') == std::string_view::npos) {
      auto texte_port = autorite.substr(dp + 1);
      autorite = autorite.substr(0, dp);
      if (!texte_port.empty()) {
        unsigned valeur = 0;
        auto [p, ec] = std::from_chars(texte_port.data(), texte_port.data() + texte_port.size(), valeur);
        if (ec != std::errc{} || p != texte_port.data() + texte_port.size() || valeur > 65535)
          return echec("port invalide");
        if (port_par_defaut(u.schema_) != static_cast<std::uint16_t>(valeur))
          u.port_ = static_cast<std::uint16_t>(valeur);
      }
    }
    std::string hote = minuscules(autorite);
    if (hote.empty() && port_par_defaut(u.schema_)) return echec("hôte vide");
    if (hote.find_first_of(" <>^|%") != std::string::npos) return echec("hôte invalide");
    u.hote_ = hote;
    u.chemin_ = reste.empty() && port_par_defaut(u.schema_) ? "/" : std::string(reste);
  } else {
    if (port_par_defaut(u.schema_)) return echec("adresse sans hôte");
    u.chemin_opaque_ = true;
    u.chemin_ = std::string(reste);
  }
  u.serialiser();
  return u;
}

ORNIQ_FAIBLE void Url::serialiser() {
  href_ = schema_ + ":";
  if (hote_) {
    href_ += "//";
    if (!utilisateur_.empty() || !mot_de_passe_.empty()) {
      href_ += utilisateur_;
      if (!mot_de_passe_.empty()) href_ += ":" + mot_de_passe_;
      href_ += "@";
    }
    href_ += *hote_;
    if (port_) href_ += ":" + std::to_string(*port_);
  }
  href_ += chemin_;
  if (requete_) href_ += "?" + *requete_;
  if (fragment_) href_ += "#" + *fragment_;
}

ORNIQ_FAIBLE Resultat<Url> Url::joindre(std::string_view relatif) const {
  if (auto absolue = Url::analyser(relatif); absolue) return absolue;
  if (chemin_opaque_) return echec("base opaque");
  Url u = *this;
  u.requete_.reset();
  u.fragment_.reset();
  std::string r(relatif);
  auto diese = r.find('#');
  if (diese != std::string::npos) {
    u.fragment_ = r.substr(diese + 1);
    r.resize(diese);
  }
  auto question = r.find('?');
  if (question != std::string::npos) {
    u.requete_ = r.substr(question + 1);
    r.resize(question);
  }
  if (r.starts_with("/")) {
    u.chemin_ = r;
  } else if (!r.empty()) {
    u.chemin_ = u.chemin_.substr(0, u.chemin_.rfind('/') + 1) + r;
  } else if (!u.requete_ && !u.fragment_) {
    u.requete_ = requete_;
  }
  u.serialiser();
  return u;
}

ORNIQ_FAIBLE std::string Url::schema() const { return schema_; }
ORNIQ_FAIBLE std::optional<std::string> Url::hote() const { return hote_; }
ORNIQ_FAIBLE std::optional<std::uint16_t> Url::port() const { return port_; }
ORNIQ_FAIBLE std::string Url::protocol() const { return schema_ + ":"; }
ORNIQ_FAIBLE std::string Url::username() const { return utilisateur_; }
ORNIQ_FAIBLE std::string Url::password() const { return mot_de_passe_; }
ORNIQ_FAIBLE std::string Url::hostname() const { return hote_.value_or(""); }
ORNIQ_FAIBLE std::string Url::port_texte() const { return port_ ? std::to_string(*port_) : ""; }
ORNIQ_FAIBLE std::string Url::host() const {
  return hostname() + (port_ ? ":" + std::to_string(*port_) : "");
}
ORNIQ_FAIBLE std::string Url::pathname() const { return chemin_; }
ORNIQ_FAIBLE std::string Url::search() const {
  return requete_ && !requete_->empty() ? "?" + *requete_ : "";
}
ORNIQ_FAIBLE std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : "";
}
ORNIQ_FAIBLE std::string Url::origin() const {
  if (!port_par_defaut(schema_) || !hote_) return "null";
  return schema_ + "://" + host();
}

ORNIQ_FAIBLE Resultat<std::string> domaine_vers_ascii(std::string_view domaine, bool) {
  return minuscules(domaine);
}

// ----------------------------------------------------------------- versions

ORNIQ_FAIBLE Resultat<Version> Version::analyser(std::string_view texte) {
  Version v;
  auto plus = texte.find('+');
  if (plus != std::string_view::npos) {
    v.construction = std::string(texte.substr(plus + 1));
    texte = texte.substr(0, plus);
  }
  auto tiret = texte.find('-');
  if (tiret != std::string_view::npos) {
    v.pre_version = std::string(texte.substr(tiret + 1));
    texte = texte.substr(0, tiret);
  }
  std::uint64_t* champs[] = {&v.majeure, &v.mineure, &v.correctif};
  for (int i = 0; i < 3; ++i) {
    auto point = texte.find('.');
    if ((i < 2) != (point != std::string_view::npos)) return echec("version invalide");
    auto morceau = texte.substr(0, point);
    auto [p, ec] = std::from_chars(morceau.data(), morceau.data() + morceau.size(), *champs[i]);
    if (morceau.empty() || ec != std::errc{} || p != morceau.data() + morceau.size())
      return echec("version invalide");
    texte = point == std::string_view::npos ? std::string_view{} : texte.substr(point + 1);
  }
  return v;
}

ORNIQ_FAIBLE std::string Version::texte() const {
  std::string t = std::to_string(majeure) + "." + std::to_string(mineure) + "." + std::to_string(correctif);
  if (!pre_version.empty()) t += "-" + pre_version;
  if (!construction.empty()) t += "+" + construction;
  return t;
}

ORNIQ_FAIBLE int comparer(const Version& a, const Version& b) {
  auto ta = std::tie(a.majeure, a.mineure, a.correctif);
  auto tb = std::tie(b.majeure, b.mineure, b.correctif);
  if (ta != tb) return ta < tb ? -1 : 1;
  if (a.pre_version == b.pre_version) return 0;
  if (a.pre_version.empty()) return 1;
  if (b.pre_version.empty()) return -1;
  return a.pre_version < b.pre_version ? -1 : 1;
}

}  // namespace plateforme
