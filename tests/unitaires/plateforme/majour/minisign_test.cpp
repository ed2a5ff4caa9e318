// Vérification contre ce que signe le vrai outil minisign (clés et
// signatures produites pendant le test).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commun/dossier_temporaire.hpp"
#include "plateforme/majour/minisign.hpp"

namespace {

namespace fs = std::filesystem;
namespace ms = plateforme::majour::minisign;

// The suite runs only when this binary exists; otherwise SetUpTestSuite does nothing and SetUp
// skips each fixture test.
constexpr const char* MINISIGN = "/usr/bin/minisign";

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void ecrire(const fs::path& p, std::string_view contenu) {
  std::ofstream f(p, std::ios::binary);
  f << contenu;
}
// Standard padded base64 with the + and / alphabet, used to hand key and signature files to the
// _base64 entry points. For example "abcd" gives "YWJj" for the full group plus "ZA==" for the
// leftover byte.
std::string base64(std::string_view texte) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  std::size_t i = 0;
  // Only complete three-byte groups are handled here; i + 2 < size keeps the third byte in range.
  for (; i + 2 < texte.size(); i += 3) {
    unsigned v = (unsigned char)texte[i] << 16 | (unsigned char)texte[i + 1] << 8 | (unsigned char)texte[i + 2];
    s += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], A[v & 63]};
  }
  // A leftover of one or two bytes is padded with two or one '=' respectively.
  if (texte.size() - i == 1) {
    unsigned v = (unsigned char)texte[i] << 16;
    s += {A[v >> 18], A[(v >> 12) & 63], '=', '='};
  } else if (texte.size() - i == 2) {
    unsigned v = (unsigned char)texte[i] << 16 | (unsigned char)texte[i + 1] << 8;
    s += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], '='};
  }
  return s;
}
// Views the string's bytes without copying, so the string must outlive the span; each call here
// passes a named string or a temporary that lives to the end of the full expression.
std::span<const std::uint8_t> vue(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
 protected:
  // Generates key pairs a and b once for the whole suite. -W asks minisign for a secret key
  // without a password, and stdin comes from /dev/null, so neither generation nor later signing
  // waits for input.
  static void SetUpTestSuite() {
    if (!fs::exists(MINISIGN)) return;
    temporaire_.emplace("majour-minisign");
    dossier_ = temporaire_->chemin();
    for (const char* nom : {"a", "b"}) {
      std::string cmd = std::string(MINISIGN) + " -G -W -p " + (dossier_ / (std::string(nom) + ".pub")).string() +
                        " -s " + (dossier_ / (std::string(nom) + ".sec")).string() +
                        " </dev/null >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The package starts like a Debian ar archive, then holds 4096 bytes from a fixed formula, so
    // every run signs identical content.
    std::string paquet = "!<arch>\ndebian-binary   ";
    for (int i = 0; i < 4096; ++i) paquet += static_cast<char>((i * 7 + 3) & 0xFF);
    ecrire(dossier_ / "paquet.deb", paquet);
  }
  static void TearDownTestSuite() { temporaire_.reset(); }
  void SetUp() override {
    if (!fs::exists(MINISIGN)) GTEST_SKIP() << "minisign absent";
  }
  // Signe paquet.deb avec la clé nommée ; rend le texte du .minisig.
  static std::string signer(const char* cle, bool heritee, const char* commentaire = "ORNIQ 0.4.2") {
    // Every call overwrites the same sig.minisig, so each result must be read before the next
    // signing.
    fs::path sortie = dossier_ / "sig.minisig";
    // heritee adds -l for the legacy form, which lire_signature reports as not pre-hashed. The
    // comment is wrapped in single quotes for the shell, so it must not contain one.
    std::string cmd = std::string(MINISIGN) + " -S " + (heritee ? "-l " : "") + "-s " +
                      (dossier_ / (std::string(cle) + ".sec")).string() + " -m " +
                      (dossier_ / "paquet.deb").string() + " -x " + sortie.string() + " -t '" + commentaire +
                      "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return lire(sortie);
  }
  static std::string paquet() { return lire(dossier_ / "paquet.deb"); }
  static std::string cle(const char* nom) { return lire(dossier_ / (std::string(nom) + ".pub")); }
  // Shared by every test of the suite; dossier_ stays empty when minisign is absent, which SetUp's
  // skip makes harmless.
  static inline std::optional<commun::DossierTemporaire> temporaire_;
  static inline fs::path dossier_;
};

// For both forms, the parsed signature reports its hashing mode and the trusted comment.
// Verification succeeds with the key file as written and with its final newline removed.
TEST_F(Minisign, AccepteLesDeuxFormesDuVraiOutil) {
  const std::string p = paquet();
  for (bool heritee : {false, true}) {
    const std::string sig = signer("a", heritee);
    auto s = ms::lire_signature(sig);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->pre_hachee, !heritee);
    EXPECT_EQ(s->commentaire_de_confiance, "ORNIQ 0.4.2");
    auto r = ms::verifier_base64(vue(p), base64(cle("a")), base64(sig));
    EXPECT_TRUE(r.has_value()) << (heritee ? "héritée : " : "pré-hachée : ") << r.error();
    // Fichier de clé sans sa fin de ligne finale.
    std::string sans_fin = cle("a");
    sans_fin.pop_back();
    // La ligne de commentaire écrit l'identifiant de clé sans zéros de tête :
    // seule la ligne de la clé a une longueur fixe (56 caractères).
    EXPECT_EQ(sans_fin.substr(sans_fin.find('\n') + 1).size(), 56u);
    EXPECT_TRUE(ms::verifier_base64(vue(p), base64(sans_fin), base64(sig)).has_value());
  }
}

// Each alteration must make verification fail for both forms: a flipped bit anywhere in the
// package, one byte more or less, another key, a forged key, a changed trusted comment, and
// damaged base64 at either encoding layer.
TEST_F(Minisign, RefusLesFalsifications) {
  const std::string p = paquet();
  const std::string cle_a = base64(cle("a"));
  for (bool heritee : {false, true}) {
    const std::string sig = signer("a", heritee);
    SCOPED_TRACE(heritee ? "héritée" : "pré-hachée");
    // Un octet du paquet changé, au début, au milieu, à la fin ; un octet en plus ; un en moins.
    for (std::size_t pos : {std::size_t{0}, p.size() / 2, p.size() - 1}) {
      std::string change = p;
      change[pos] ^= 0x01;
      EXPECT_FALSE(ms::verifier_base64(vue(change), cle_a, base64(sig)).has_value()) << pos;
    }
    EXPECT_FALSE(ms::verifier_base64(vue(p + "x"), cle_a, base64(sig)).has_value());
    EXPECT_FALSE(ms::verifier_base64(vue(p.substr(1)), cle_a, base64(sig)).has_value());
    // Signé avec une autre clé.
    EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, base64(signer("b", heritee))).has_value());
    // Même identifiant de clé, autre clé : la signature ne vérifie pas.
    {
      std::string cle_b = cle("b"), cle_a_txt = cle("a");
      auto ligne_a = cle_a_txt.substr(cle_a_txt.find('\n') + 1), ligne_b = cle_b.substr(cle_b.find('\n') + 1);
      // The first 56 characters of each key line decode to the key bytes; the mix keeps a's first
      // ten bytes and b's remainder.
      auto octets_a = ms::base64_decoder(ligne_a.substr(0, 56)).value();
      auto octets_b = ms::base64_decoder(ligne_b.substr(0, 56)).value();
      std::string melange = octets_a.substr(0, 10) + octets_b.substr(10);
      std::string fausse = "untrusted comment: x\n" + base64(melange) + "\n";
      EXPECT_FALSE(ms::verifier_base64(vue(p), base64(fausse), base64(sig)).has_value());
    }
    // Commentaire de confiance changé.
    {
      std::string changee = sig;
      auto pos = changee.find("ORNIQ 0.4.2");
      // 11 is the length of the replaced text, so only the final digit of the trusted comment
      // changes.
      changee.replace(pos, 11, "ORNIQ 0.4.3");
      EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, base64(changee)).has_value());
    }
    // Base64 mal formé : signature, clé, et contenus des lignes.
    std::string b = base64(sig);
    // A missing last character breaks the length and '*' is outside the alphabet. A trailing
    // newline is refused too. cle_a.substr(4) drops one whole group, so it stays valid base64 but
    // its decoded text lacks the first three bytes.
    EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, b.substr(0, b.size() - 1)).has_value());
    EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, "*" + b.substr(1)).has_value());
    EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, b + "\n").has_value());
    EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a.substr(4), base64(sig)).has_value());
    {
      std::string abimee = sig;
      auto debut = abimee.find('\n') + 1;
      // debut is the start of the signature line; putting '!' at its sixth character makes that
      // line invalid base64 while the outer encoding stays valid.
      abimee[debut + 5] = '!';
      EXPECT_FALSE(ms::verifier_base64(vue(p), cle_a, base64(abimee)).has_value());
    }
  }
}

// Depuis un fichier : même verdict qu'en mémoire ; la forme héritée reste
// bornée, la pré-hachée ne l'est pas (lue au fil de l'eau).
TEST_F(Minisign, VerificationDepuisUnFichier) {
  const std::string p = paquet();
  const std::string cle_a = base64(cle("a"));
  // change.deb differs from paquet.deb by a single bit in the middle.
  std::string change = p;
  change[p.size() / 2] ^= 0x01;
  ecrire(dossier_ / "change.deb", change);
  struct Cas {
    const char* fichier;
    bool heritee;
    std::size_t borne;
    bool accepte;
  };
  // The pre-hashed row passes a bound of 0 and is still accepted. The legacy rows show p.size()
  // accepted and p.size() - 1 refused even with a correct signature.
  const Cas cas[] = {
      {"paquet.deb", false, 0, true},
      {"paquet.deb", true, p.size(), true},
      {"paquet.deb", true, p.size() - 1, false},
      {"change.deb", false, 1 << 20, false},
      {"change.deb", true, 1 << 20, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.fichier) + (c.heritee ? " héritée " : " pré-hachée ") + std::to_string(c.borne));
    const std::string sig = signer("a", c.heritee);
    // The verifier takes an open descriptor. The test owns it and closes it right after the call,
    // whatever the result.
    int fd = ::open((dossier_ / c.fichier).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto r = ms::verifier_fichier_base64(fd, cle_a, base64(sig), c.borne);
    ::close(fd);
    EXPECT_EQ(r.has_value(), c.accepte) << (r ? "" : r.error());
    // signature_pre_hachee_base64 reads only the mode from the signature, and it must match the
    // form requested from minisign.
    EXPECT_EQ(ms::signature_pre_hachee_base64(base64(sig)).value(), !c.heritee);
  }
}

// These checks run without the minisign binary. A key needs an untrusted comment line followed by
// exactly one key line. A signature is an untrusted comment, a signature line, a trusted comment
// and a global signature line, and any extra line is refused.
TEST(MinisignFormes, FichiersMalFormes) {
  EXPECT_FALSE(ms::lire_cle_publique("").has_value());
  EXPECT_FALSE(ms::lire_cle_publique("untrusted comment: x\n").has_value());
  // A key line with no comment line before it is refused.
  EXPECT_FALSE(ms::lire_cle_publique("RWQPHEI5mMP53xMjtLk5Zz9Y2PO0Ui09B2Nd+dHTbAjMJiJWga0BAtRt\n").has_value());
  EXPECT_TRUE(
      ms::lire_cle_publique("untrusted comment: minisign public key "
                            "DFF9C39839421C0F\nRWQPHEI5mMP53xMjtLk5Zz9Y2PO0Ui09B2Nd+dHTbAjMJiJWga0BAtRt\n")
          .has_value());
  // Clé tronquée, algorithme inconnu, ligne en trop.
  EXPECT_FALSE(
      ms::lire_cle_publique("untrusted comment: x\nRWQPHEI5mMP53xMjtLk5Zz9Y2PO0Ui09B2Nd+dHTbAjMJiJWga0B\n")
          .has_value());
  EXPECT_FALSE(
      ms::lire_cle_publique("untrusted comment: x\nRUQPHEI5mMP53xMjtLk5Zz9Y2PO0Ui09B2Nd+dHTbAjMJiJWga0BAtRt\n")
          .has_value());
  // A blank line after the key line counts as a line too many.
  EXPECT_FALSE(
      ms::lire_cle_publique("untrusted comment: x\nRWQPHEI5mMP53xMjtLk5Zz9Y2PO0Ui09B2Nd+dHTbAjMJiJWga0BAtRt\n\n")
          .has_value());
  const std::string sig =
      "untrusted comment: signature from minisign secret key\n"
      "RUQPHEI5mMP538U8J0uInASwZyYaPOCx2g4ol6xihbG2V6UZTbZMREORqHh9KzeGIh4AMZL/zvz5+ffKLKULlrSGkVAA231RkAA=\n"
      "trusted comment: essai\n"
      "BKlnD6Vzpl1NRvwUyt6HRO2ETxIf2w7RJaTZwy1KPgiuaxAnxTXV25Ui9poetSwc49Rbsjk9BjvO2U9jQhNlBQ==\n";
  EXPECT_TRUE(ms::lire_signature(sig).has_value());
  // sans replaces the first occurrence of quoi in a copy of sig. quoi must be present, since find
  // would return npos and replace would then throw std::out_of_range.
  auto sans = [&](std::string_view quoi, std::string_view par) {
    std::string s = sig;
    s.replace(s.find(quoi), quoi.size(), par);
    return s;
  };
  EXPECT_FALSE(ms::lire_signature(sans("trusted comment: essai", "commentaire: essai")).has_value());
  EXPECT_FALSE(ms::lire_signature(sans("untrusted comment", "comment")).has_value());
  EXPECT_FALSE(ms::lire_signature(sans("RUQP", "RXQP")).has_value());
  // Removing the end of the last line and its newline truncates the global signature.
  EXPECT_FALSE(ms::lire_signature(sans("BQ==\n", "")).has_value());
  EXPECT_FALSE(ms::lire_signature(sig + "ligne en trop\n").has_value());
}

}  // namespace
