// Cible libFuzzer de l'analyseur d'adresses. L'entrée est lue seule, puis
// sur quelques bases fixes, puis, quand elle contient un saut de ligne, comme
// « base \n relative » (l'analyseur retire tous les sauts de ligne, ils ne
// peuvent donc pas faire partie d'une adresse). Au-delà des plantages, elle
// vérifie des propriétés de la sortie :
//  - la forme texte se relit en elle-même (sérialisation idempotente) ;
//  - un port explicite n'est jamais le port par défaut du schéma ;
//  - la forme texte est de l'ASCII imprimable (tout le reste est encodé).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plateforme/web/url.hpp"

namespace {

using plateforme::Url;

[[noreturn]] void rompu(const char* quoi, const std::string& texte) {
  std::fprintf(stderr, "propriété rompue (%s) : « %s »\n", quoi, texte.c_str());
  std::abort();
}

void verifier(const Url& u) {
  const std::string& texte = u.texte();
  for (unsigned char c : texte)
    if (c < 0x20 || c > 0x7E) rompu("texte non ASCII", texte);
  auto relue = Url::analyser(texte);
  if (!relue) rompu("texte illisible", texte);
  if (relue->texte() != texte) rompu("texte instable", texte);
  if (auto port = u.port()) {
    const std::string s = u.schema();
    const bool defaut = ((s == "http" || s == "ws") && *port == 80) ||
                        ((s == "https" || s == "wss") && *port == 443) || (s == "ftp" && *port == 21);
    if (defaut) rompu("port par défaut explicite", texte);
  }
  (void)u.origin();
  (void)u.host();
}

void essayer(std::string_view entree, const Url* base) {
  auto u = Url::analyser(entree, base);
  if (u) verifier(*u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static const Url BASES[] = {
      *Url::analyser("https://acme.velmo.cloud:8443/a/b/c?q#f"),
      *Url::analyser("file:///C:/x/y"),
      *Url::analyser("truc://h/a/b"),
      *Url::analyser("mailto:a@b.c"),
  };
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  essayer(entree, nullptr);
  for (const Url& base : BASES) essayer(entree, &base);

  if (auto saut = entree.find('\n'); saut != std::string_view::npos) {
    auto base = Url::analyser(entree.substr(0, saut));
    if (base) essayer(entree.substr(saut + 1), &*base);
  }
  (void)plateforme::domaine_vers_ascii(entree, false);
  (void)plateforme::domaine_vers_ascii(entree, true);
  return 0;
}
