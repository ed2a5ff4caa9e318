// Version propre d'un paquet Debian, lue dans son fichier control : seuls les
// octets du paquet sont signés, si bien qu'un ancien paquet signé pourrait
// être offert sous n'importe quelle version ; sa version amont doit être
// celle du manifeste.
#include "plateforme/majour/debian.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"

namespace plateforme::majour {

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Blancs d'un champ de contrôle ; le \r final d'une fin de ligne DOS aussi.
std::string_view sans_blancs(std::string_view s) { return rogner_fin(rogner(s, " \t"), " \t\r"); }

// Membre control.tar* de l'archive ar, lu depuis l'archive extérieure. Le
// tampon vit avec la lecture : une variable de fil de cette taille serait
// réservée et mise à zéro dans chaque fil du processus, même ceux de GTK.
struct Membre {
  // Outer ar archive, already positioned at the control.tar member; each read from it yields that
  // member's next bytes.
  archive* exterieure;
  // 64 KiB; lire_membre lends this buffer to the inner archive, which reads it until the next
  // callback.
  std::vector<char> tampon = std::vector<char>(std::size_t{1} << 16);
};

// Read callback of the inner archive: 0 marks the end of the member, and a negative count from the
// outer read becomes a read error.
la_ssize_t lire_membre(archive*, void* pt, const void** bloc) {
  auto* m = static_cast<Membre*>(pt);
  la_ssize_t n = archive_read_data(m->exterieure, m->tampon.data(), m->tampon.size());
  *bloc = m->tampon.data();
  return n;
}

// Opens a second archive over the current member of the outer one, so the compressed tar is
// decoded as a stream without being copied to disk, then returns the content of its control file.
Resultat<std::string> lire_controle(archive* exterieure) {
  Archive interieure(archive_read_new(), archive_read_free);
  if (!interieure) return echec("libarchive indisponible");
  archive_read_support_format_tar(interieure.get());
  archive_read_support_filter_gzip(interieure.get());
  archive_read_support_filter_xz(interieure.get());
  archive_read_support_filter_zstd(interieure.get());
  Membre membre{exterieure};
  if (archive_read_open(interieure.get(), &membre, nullptr, lire_membre, nullptr) != ARCHIVE_OK)
    return echec(std::string("control.tar illisible : ") + archive_error_string(interieure.get()));
  for (;;) {
    archive_entry* entree = nullptr;
    int r = archive_read_next_header(interieure.get(), &entree);
    if (r == ARCHIVE_EOF) return echec("aucun fichier control dans le paquet");
    if (r != ARCHIVE_OK)
      return echec(std::string("control.tar illisible : ") + archive_error_string(interieure.get()));
    std::string_view nom = archive_entry_pathname(entree) ? archive_entry_pathname(entree) : "";
    // Tar members may be stored with or without a leading ./; any other entry is skipped and its
    // data left unread.
    if (nom != "./control" && nom != "control") continue;
    // A link or directory named control is refused rather than followed.
    if (archive_entry_filetype(entree) != AE_IFREG) return echec("control n'est pas un fichier");
    std::string contenu;
    char tampon[1 << 14];
    for (;;) {
      la_ssize_t n = archive_read_data(interieure.get(), tampon, sizeof tampon);
      if (n < 0) return echec(std::string("control illisible : ") + archive_error_string(interieure.get()));
      if (n == 0) break;
      // Checked before appending, so the text never exceeds the bound: with 1,040,000 bytes held,
      // a full 16,384-byte block makes 1,056,384, over 1,048,576, and fails.
      if (contenu.size() + static_cast<std::size_t>(n) > TAILLE_MAX_CONTROLE) return echec("control trop grand");
      contenu.append(tampon, static_cast<std::size_t>(n));
    }
    return contenu;
  }
}

}  // namespace

Resultat<std::string> version_du_controle(std::string_view controle) {
  // Premier paragraphe seulement ; les lignes de suite (blanc en tête)
  // prolongent le champ précédent, jamais « Version ».
  while (!controle.empty()) {
    const auto fin = controle.find('\n');
    std::string_view ligne = controle.substr(0, fin);
    // A last line without a newline consumes the rest of the text, which ends the loop.
    controle.remove_prefix(fin == std::string_view::npos ? controle.size() : fin + 1);
    // A blank line, even one holding only spaces, tabs or \r, ends the first paragraph, so a
    // Version in a later paragraph yields « aucun champ Version ».
    if (sans_blancs(ligne).empty()) break;
    if (ligne.front() == ' ' || ligne.front() == '\t' || ligne.front() == '#') continue;
    const auto deux_points = ligne.find(':');
    if (deux_points == std::string_view::npos) return echec("ligne de control sans deux-points");
    // Field names match without regard to case, so « version: » counts, but the name is not
    // trimmed: « Version : » with a space before the colon does not.
    if (!egal_sans_casse_ascii(ligne.substr(0, deux_points), "Version")) continue;
    std::string_view valeur = sans_blancs(ligne.substr(deux_points + 1));
    if (valeur.empty()) return echec("champ Version vide");
    return std::string(valeur);
  }
  return echec("aucun champ Version");
}

Resultat<std::string> version_amont(std::string_view version) {
  // Example: « 2:0.4.2-1 » loses the all-digit epoch 2, then the revision after the last dash,
  // giving « 0.4.2 »; « 1.0-rc-3 » gives « 1.0-rc ».
  if (const auto deux_points = version.find(':'); deux_points != std::string_view::npos) {
    const std::string_view epoque = version.substr(0, deux_points);
    if (epoque.empty() || epoque.find_first_not_of("0123456789") != std::string_view::npos)
      return echec("époque illisible dans la version " + std::string(version));
    version.remove_prefix(deux_points + 1);
  }
  if (const auto tiret = version.rfind('-'); tiret != std::string_view::npos) {
    if (tiret + 1 == version.size()) return echec("révision Debian vide");
    version = version.substr(0, tiret);
  }
  if (version.empty()) return echec("version Debian sans partie amont");
  return std::string(version);
}

ResultatVide verifier_version_paquet(std::string_view version_debian, std::string_view version_manifeste) {
  auto amont = version_amont(version_debian);
  if (!amont) return echec(amont.error());
  // Plain string equality with no version ordering, so « 1.0 » and « 1.00 » differ.
  if (*amont != version_manifeste)
    return echec("le paquet est en version " + std::string(version_debian) + ", pas " +
                 std::string(version_manifeste));
  return {};
}

Resultat<std::string> version_du_paquet_debian(const std::string& chemin) {
  Archive ar(archive_read_new(), archive_read_free);
  if (!ar) return echec("libarchive indisponible");
  archive_read_support_format_ar(ar.get());
  // Block size is 1 << 16 bytes; other members such as debian-binary and the data archive are
  // skipped by the next header call.
  if (archive_read_open_filename(ar.get(), chemin.c_str(), 1 << 16) != ARCHIVE_OK)
    return echec(std::string("paquet illisible : ") + archive_error_string(ar.get()));
  for (;;) {
    archive_entry* entree = nullptr;
    int r = archive_read_next_header(ar.get(), &entree);
    if (r == ARCHIVE_EOF) return echec("aucun membre control.tar dans le paquet");
    if (r != ARCHIVE_OK) return echec(std::string("paquet illisible : ") + archive_error_string(ar.get()));
    std::string_view nom = archive_entry_pathname(entree) ? archive_entry_pathname(entree) : "";
    if (nom == "control.tar" || nom == "control.tar.gz" || nom == "control.tar.xz" || nom == "control.tar.zst") {
      auto controle = lire_controle(ar.get());
      if (!controle) return echec(controle.error());
      // Only the first control.tar member is read; the full Debian version, epoch and revision
      // included, is returned.
      return version_du_controle(*controle);
    }
  }
}

}  // namespace plateforme::majour
