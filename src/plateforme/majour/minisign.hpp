// Vérification des signatures minisign (Ed25519, libsodium).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::majour::minisign {

struct ClePublique {
  std::array<std::uint8_t, 8> id{};  // identifiant de clé, tel que stocké
  std::array<std::uint8_t, 32> cle{};
};

struct Signature {
  bool pre_hachee = false;  // « ED » : sur le BLAKE2b-512 du fichier
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 64> signature{};
  std::string commentaire_de_confiance;  // sans le préfixe « trusted comment: »
  std::array<std::uint8_t, 64> signature_globale{};
};

// Base64 classique, remplissage exigé, aucun caractère étranger.
Resultat<std::string> base64_decoder(std::string_view texte);

// Contenu d'un fichier .pub : ligne de commentaire, ligne de clé.
Resultat<ClePublique> lire_cle_publique(std::string_view fichier);
// Contenu d'un fichier .minisig : commentaire, signature, commentaire de
// confiance, signature globale.
Resultat<Signature> lire_signature(std::string_view fichier);

// Règles de minisign : même identifiant de clé, signature du contenu (ou de
// son condensé BLAKE2b-512), signature globale sur signature + commentaire.
ResultatVide verifier(std::span<const std::uint8_t> donnees, const ClePublique& cle, const Signature& signature);

// Raccourci : clé et signature en Base64 de leur fichier entier.
ResultatVide verifier_base64(std::span<const std::uint8_t> donnees, std::string_view cle_base64,
                             std::string_view signature_base64);

// Vérifie un fichier sans le garder en mémoire quand la signature est
// pré-hachée (condensé BLAKE2b-512 calculé au fil de la lecture) ; une
// signature héritée porte sur le contenu lui-même : le fichier est lu entier,
// au plus taille_max_heritee octets, sinon refusé.
ResultatVide verifier_fichier_base64(int fd, std::string_view cle_base64, std::string_view signature_base64,
                                     std::size_t taille_max_heritee);

// Signature pré-hachée ou non, sans rien vérifier.
Resultat<bool> signature_pre_hachee_base64(std::string_view signature_base64);

}  // namespace plateforme::majour::minisign
