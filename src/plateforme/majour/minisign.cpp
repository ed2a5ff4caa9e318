/*
 * Reads minisign public keys and signatures and checks detached Ed25519 signatures with libsodium.
 * Key and signature arrive as Base64 of their whole text file: lire_base64 decodes that outer
 * layer, and lire_cle_publique and lire_signature split the text into lines and decode the inner
 * Base64 lines into fixed-size fields. verifier checks bytes already in memory, while
 * verifier_fichier_base64 reads a descriptor, hashing as it goes for a pre-hashed signature. Both
 * end in conclure, which checks the content signature result and then the global signature. Every
 * entry point that touches libsodium calls initialiser_sodium first.
 */
#include "plateforme/majour/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace plateforme::majour::minisign {

namespace {

constexpr std::string_view PREFIXE_COMMENTAIRE = "untrusted comment:";
constexpr std::string_view PREFIXE_CONFIANCE = "trusted comment: ";

// The function-local static runs sodium_init once, on the first call; later calls return the
// stored result, so a failed initialisation stays failed.
bool initialiser_sodium() {
  static const bool pret = sodium_init() >= 0;
  return pret;
}

// Lignes séparées par LF (un CR final est ôté) ; une fin de ligne finale
// n'ajoute pas de ligne vide.
std::vector<std::string_view> lignes(std::string_view texte) {
  // Example: "a\r\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and empty text gives no
  // line at all.
  std::vector<std::string_view> resultat;
  while (!texte.empty()) {
    auto pos = texte.find('\n');
    std::string_view ligne = texte.substr(0, pos);
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    resultat.push_back(ligne);
    // A last line without LF ends here; after a final LF the remaining text is empty, so the loop
    // stops without adding an empty line.
    if (pos == std::string_view::npos) break;
    texte.remove_prefix(pos + 1);
  }
  return resultat;
}

Resultat<std::vector<std::uint8_t>> decoder_octets(std::string_view texte) {
  if (!initialiser_sodium()) return echec("libsodium indisponible");
  // Each 4 characters decode to at most 3 bytes, and the extra 3 cover a short final group. For
  // example, 56 characters give room for 45 bytes; the buffer is then shrunk to the length
  // actually decoded.
  std::vector<std::uint8_t> sortie(texte.size() / 4 * 3 + 3);
  std::size_t longueur = 0;
  if (sodium_base642bin(sortie.data(), sortie.size(), texte.data(), texte.size(), nullptr, &longueur, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return echec("Base64 invalide");
  sortie.resize(longueur);
  return sortie;
}

}  // namespace

Resultat<std::string> base64_decoder(std::string_view texte) {
  auto octets = decoder_octets(texte);
  if (!octets) return echec(octets.error());
  return std::string(octets->begin(), octets->end());
}

Resultat<ClePublique> lire_cle_publique(std::string_view fichier) {
  auto l = lignes(fichier);
  // Exactly two lines: a blank extra line or any trailing content makes the file fail.
  if (l.size() != 2) return echec("clé publique : deux lignes attendues");
  if (!l[0].starts_with(PREFIXE_COMMENTAIRE)) return echec("clé publique : ligne de commentaire attendue");
  auto octets = decoder_octets(l[1]);
  if (!octets) return echec("clé publique : " + octets.error());
  // 42 bytes = 2 algorithm bytes + 8 key id bytes + 32 key bytes, matching the offsets copied
  // below.
  if (octets->size() != 42) return echec("clé publique : longueur invalide");
  if ((*octets)[0] != 'E' || (*octets)[1] != 'd') return echec("clé publique : algorithme inconnu");
  ClePublique cle;
  std::copy_n(octets->begin() + 2, 8, cle.id.begin());
  std::copy_n(octets->begin() + 10, 32, cle.cle.begin());
  return cle;
}

Resultat<Signature> lire_signature(std::string_view fichier) {
  auto l = lignes(fichier);
  if (l.size() != 4) return echec("signature : quatre lignes attendues");
  if (!l[0].starts_with(PREFIXE_COMMENTAIRE)) return echec("signature : ligne de commentaire attendue");
  auto octets = decoder_octets(l[1]);
  if (!octets) return echec("signature : " + octets.error());
  // 74 bytes = 2 algorithm bytes + 8 key id bytes + 64 signature bytes.
  if (octets->size() != 74) return echec("signature : longueur invalide");
  Signature s;
  // The tag "Ed" marks a signature over the raw content and "ED" one over its hash; any other tag
  // is refused.
  if ((*octets)[0] == 'E' && (*octets)[1] == 'd')
    s.pre_hachee = false;
  else if ((*octets)[0] == 'E' && (*octets)[1] == 'D')
    s.pre_hachee = true;
  else
    return echec("signature : algorithme inconnu");
  std::copy_n(octets->begin() + 2, 8, s.id.begin());
  std::copy_n(octets->begin() + 10, 64, s.signature.begin());
  // The prefix must match with its trailing space; the rest of the line is kept as is, because the
  // global signature covers exactly these bytes.
  if (!l[2].starts_with(PREFIXE_CONFIANCE)) return echec("signature : commentaire de confiance attendu");
  s.commentaire_de_confiance = std::string(l[2].substr(PREFIXE_CONFIANCE.size()));
  auto globale = decoder_octets(l[3]);
  if (!globale) return echec("signature globale : " + globale.error());
  // The fourth line is a bare 64-byte signature, with no algorithm tag or key id.
  if (globale->size() != 64) return echec("signature globale : longueur invalide");
  std::copy_n(globale->begin(), 64, s.signature_globale.begin());
  return s;
}

namespace {

// Fin commune : la signature du contenu (r) puis la signature globale.
ResultatVide conclure(int r, const ClePublique& cle, const Signature& signature) {
  // A content failure is reported first. The global signature covers the 64 content-signature
  // bytes followed by the trusted comment, so changing either one makes this check fail.
  if (r != 0) return echec("signature invalide");
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.commentaire_de_confiance.begin(),
                signature.commentaire_de_confiance.end());
  if (crypto_sign_verify_detached(signature.signature_globale.data(), global.data(), global.size(),
                                  cle.cle.data()) != 0)
    return echec("signature globale invalide");
  return {};
}

struct CleEtSignature {
  ClePublique cle;
  Signature signature;
};

// Each step adds its own prefix to the error. The key is parsed before the signature, so a bad key
// is reported even when the signature is also bad.
Resultat<CleEtSignature> lire_base64(std::string_view cle_base64, std::string_view signature_base64) {
  auto texte_cle = base64_decoder(cle_base64);
  if (!texte_cle) return echec("clé publique : " + texte_cle.error());
  auto cle = lire_cle_publique(*texte_cle);
  if (!cle) return echec(cle.error());
  auto texte_signature = base64_decoder(signature_base64);
  if (!texte_signature) return echec("signature : " + texte_signature.error());
  auto signature = lire_signature(*texte_signature);
  if (!signature) return echec(signature.error());
  return CleEtSignature{*cle, std::move(*signature)};
}

}  // namespace

ResultatVide verifier(std::span<const std::uint8_t> donnees, const ClePublique& cle, const Signature& signature) {
  if (!initialiser_sodium()) return echec("libsodium indisponible");
  // Key ids must match before any cryptography runs, which gives a clearer error when the wrong
  // key is used.
  if (cle.id != signature.id) return echec("signature faite avec une autre clé");
  int r;
  if (signature.pre_hachee) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> condense{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // With no key, the hash is unkeyed. Its 64-byte output is what a pre-hashed signature signs,
    // and the static_assert pins that size.
    crypto_generichash(condense.data(), condense.size(), donnees.data(), donnees.size(), nullptr, 0);
    r = crypto_sign_verify_detached(signature.signature.data(), condense.data(), condense.size(), cle.cle.data());
  } else {
    r = crypto_sign_verify_detached(signature.signature.data(), donnees.data(), donnees.size(), cle.cle.data());
  }
  return conclure(r, cle, signature);
}

ResultatVide verifier_base64(std::span<const std::uint8_t> donnees, std::string_view cle_base64,
                             std::string_view signature_base64) {
  auto lu = lire_base64(cle_base64, signature_base64);
  if (!lu) return echec(lu.error());
  return verifier(donnees, lu->cle, lu->signature);
}

// The signature is parsed in full, so a malformed signature fails here even though nothing is
// verified.
Resultat<bool> signature_pre_hachee_base64(std::string_view signature_base64) {
  auto texte_signature = base64_decoder(signature_base64);
  if (!texte_signature) return echec("signature : " + texte_signature.error());
  auto signature = lire_signature(*texte_signature);
  if (!signature) return echec(signature.error());
  return signature->pre_hachee;
}

ResultatVide verifier_fichier_base64(int fd, std::string_view cle_base64, std::string_view signature_base64,
                                     std::size_t taille_max_heritee) {
  if (!initialiser_sodium()) return echec("libsodium indisponible");
  auto lu = lire_base64(cle_base64, signature_base64);
  if (!lu) return echec(lu.error());
  const ClePublique& cle = lu->cle;
  const Signature& signature = lu->signature;
  if (cle.id != signature.id) return echec("signature faite avec une autre clé");
  // The file is rewound because the descriptor may sit at the end after writing; a descriptor that
  // cannot seek fails here. Reading leaves it at the end of the file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return echec("lecture du paquet");
  // lire_tout reads 64 KiB chunks, retries reads interrupted by EINTR, returns success at end of
  // file, and stops at the first chunk that recevoir refuses.
  auto lire_tout = [&](auto&& recevoir) -> ResultatVide {
    std::vector<std::uint8_t> tampon(1 << 16);
    for (;;) {
      ssize_t n = ::read(fd, tampon.data(), tampon.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return echec("lecture du paquet");
      if (n == 0) return {};
      if (auto r = recevoir(std::span<const std::uint8_t>(tampon.data(), static_cast<std::size_t>(n))); !r)
        return r;
    }
  };
  int r;
  if (signature.pre_hachee) {
    // The hash is built step by step, so the result equals the one-shot hash in verifier while
    // only one chunk is held in memory at a time.
    crypto_generichash_state etat;
    crypto_generichash_init(&etat, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto lecture = lire_tout([&](std::span<const std::uint8_t> m) -> ResultatVide {
      crypto_generichash_update(&etat, m.data(), m.size());
      return {};
    });
    if (!lecture) return lecture;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> condense{};
    crypto_generichash_final(&etat, condense.data(), condense.size());
    r = crypto_sign_verify_detached(signature.signature.data(), condense.data(), condense.size(), cle.cle.data());
  } else {
    struct stat etat {};
    if (::fstat(fd, &etat) != 0) return echec("lecture du paquet");
    // The fstat size rejects an oversized file before reading. The check inside the loop still
    // limits what is actually read if the file holds more than fstat reported.
    if (static_cast<std::uint64_t>(etat.st_size) > taille_max_heritee)
      return echec("paquet trop grand pour une signature héritée");
    std::vector<std::uint8_t> contenu;
    contenu.reserve(static_cast<std::size_t>(etat.st_size));
    auto lecture = lire_tout([&](std::span<const std::uint8_t> m) -> ResultatVide {
      if (contenu.size() + m.size() > taille_max_heritee)
        return echec("paquet trop grand pour une signature héritée");
      contenu.insert(contenu.end(), m.begin(), m.end());
      return {};
    });
    if (!lecture) return lecture;
    r = crypto_sign_verify_detached(signature.signature.data(), contenu.data(), contenu.size(), cle.cle.data());
  }
  return conclure(r, cle, signature);
}

}  // namespace plateforme::majour::minisign
